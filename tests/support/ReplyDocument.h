#pragma once

#include "support/CommandEnvelope.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvsdk::test {

/// A reply document as the mobile server writes it:
/// <?xml …?><Communication><ConnectionId>…</ConnectionId><Command SequenceId="…"><Type>…</Type>
/// <Name>…</Name><Result>…</Result>[<ErrorCode>…</ErrorCode>][<ErrorString>…</ErrorString>]
/// <OutputParams><Param Name="…" Value="…" />…</OutputParams>[<Items>…</Items>]</Command>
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
    /// Whether CR LF CR LF follows the document.
    bool separator = true;

    /// A reply to `command`: its connection id, sequence id and name, result "OK".
    static ReplyDocument answering(const CommandEnvelope& command);

    std::string text() const;
};

}  // namespace qvsdk::test
