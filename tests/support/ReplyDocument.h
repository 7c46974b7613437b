#pragma once

#include "support/CommandEnvelope.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk::test {

/// `text` with the five predefined entities of XML in place of & < > " and '.
std::string xmlEscaped(std::string_view text);

/// A reply document as the mobile server writes it:
/// <?xml …?><Communication><ConnectionId>…</ConnectionId><Command SequenceId="…"><Type>…</Type>
/// <Name>…</Name><Result>…</Result>[<ErrorCode>…</ErrorCode>][<ErrorString>…</ErrorString>]
/// <OutputParams><Param Name="…" Value="…" />…</OutputParams>[<Items>…</Items>]…</Command>
/// </Communication> and CR LF CR LF (all on one line).
struct ReplyDocument {
    std::optional<std::string> connectionId;
    std::string sequenceId = "0";
    std::string type = "Response";
    std::string name;
    std::string result = "OK";
    std::optional<std::string> errorCode;
    std::optional<std::string> errorString;
    std::vector<std::pair<std::string, std::string>> outputParams;
    /// XML placed as it is inside `Items`; no `Items` element when absent.
    std::optional<std::string> items;
    /// XML placed as it is at the end of `Command` (`OEHeaderGroup` elements, for example).
    std::string trailing;
    /// Whether CR LF CR LF follows the document.
    bool separator = true;

    /// A reply to `command`: its connection id, sequence id and name, result "OK".
    static ReplyDocument answering(const CommandEnvelope& command);

    std::string text() const;
};

}  // namespace qvsdk::test
