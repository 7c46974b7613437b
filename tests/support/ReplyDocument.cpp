/*
 * Builds the XML text of a reply document, as the simulated server sends it, from the fields of a
 * ReplyDocument. answering seeds a reply from a received command, tests adjust the fields, and
 * text writes them in one fixed element order.
 */
#include "support/ReplyDocument.h"

namespace qvsdk::test {

// Used for element text and attribute values alike, so quotes are always escaped; "a<b" becomes
// "a&lt;b", and an empty input gives an empty result.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // As references, so that they arrive as sent: a parser turns them into blanks in an
            // attribute and a CR LF into a line feed in text.
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + xmlEscaped(text) + "</" + name + ">";
}

}  // namespace

ReplyDocument ReplyDocument::answering(const CommandEnvelope& command) {
    ReplyDocument document;
    document.connectionId = command.connectionId;
    // A command without a sequence id is answered with "0", and one without a name with an empty
    // Name element.
    document.sequenceId = command.sequenceId.value_or("0");
    document.name = command.commandName.value_or("");
    return document;
}

std::string ReplyDocument::text() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Communication>";
    // With no connection id set, the ConnectionId element is left out entirely rather than written
    // empty.
    if (connectionId) {
        out += element("ConnectionId", *connectionId);
    }
    out += "<Command SequenceId=\"" + xmlEscaped(sequenceId) + "\">";
    out += element("Type", type) + element("Name", name) + element("Result", result);
    if (errorCode) {
        out += element("ErrorCode", *errorCode);
    }
    if (errorString) {
        out += element("ErrorString", *errorString);
    }
    // OutputParams is always written, and is empty when there are no parameters; each pair becomes
    // a self-closing Param with its name and value escaped.
    out += "<OutputParams>";
    for (const auto& [paramName, value] : outputParams) {
        out += "<Param Name=\"" + xmlEscaped(paramName) + "\" Value=\"" + xmlEscaped(value) + "\" />";
    }
    out += "</OutputParams>";
    // Items and trailing are inserted without escaping, so they must already be well-formed XML.
    if (items) {
        out += "<Items>" + *items + "</Items>";
    }
    out += trailing;
    out += "</Command></Communication>";
    if (separator) {
        out += "\r\n\r\n";
    }
    return out;
}

}  // namespace qvsdk::test
