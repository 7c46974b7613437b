#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk::test {

/// What a posted command document says, as the server reads it: the connection id, the command's
/// sequence id, type and name and its input parameters in document order, or the text of an
/// encrypted command.
struct CommandEnvelope {
    std::optional<std::string> connectionId;
    std::optional<std::string> sequenceId;
    std::optional<std::string> type;
    std::optional<std::string> commandName;
    /// Each `Param` of `InputParams`: its `Name` and `Value` attributes ("" when one is missing).
    std::vector<std::pair<std::string, std::string>> parameters;
    bool hasInputParams = false;
    /// The text of `EncryptedCommand`, when the command travelled encrypted.
    std::optional<std::string> encryptedCommand;

    /// Reads the document before the body's first CR LF CR LF (the whole body when there is none);
    /// no envelope when that is no well-formed document with the element `Communication` at its root.
    static std::optional<CommandEnvelope> decode(std::string_view body);

    /// The value of the first parameter named `name`.
    std::optional<std::string> parameter(std::string_view name) const;
};

}  // namespace qvsdk::test
