/*
 * Parses a posted command document with expat's streaming callbacks. `onStart`, `onEnd` and
 * `onText` share a `Reader` that tracks the path of open elements and the current element's text.
 * They fill a `CommandEnvelope` only from elements at fixed paths under `Communication`; elements
 * elsewhere are walked but ignored.
 */
#include "support/CommandEnvelope.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace qvsdk::test {

namespace {

// Holds the shared state of the expat callbacks and is passed as the parser's user data.
struct Reader {
    CommandEnvelope envelope;
    std::vector<std::string> path;  // names of the open elements, the root first
    std::string text;               // character data of the innermost open element
    bool rootIsCommunication = false;

    // True only when the open path equals `names` exactly, so an element of the same name at
    // another depth does not match.
    bool at(std::initializer_list<const char*> names) const {
        if (path.size() != names.size()) {
            return false;
        }
        std::size_t i = 0;
        for (const char* name : names) {
            if (path[i++] != name) {
                return false;
            }
        }
        return true;
    }
};

std::string attribute(const XML_Char** attributes, const char* name) {
    // Expat passes attributes as name, value pairs in one null-ended array, hence the step of 2; a
    // missing name gives "".
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return {};
}

bool hasAttribute(const XML_Char** attributes, const char* name) {
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return true;
        }
    }
    return false;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& reader = *static_cast<Reader*>(data);
    reader.path.emplace_back(name);
    // Starting a child element discards the parent's text so far, and ending one clears it again,
    // so only text after the last child is kept: <Name>a<x/>b</Name> gives "b".
    reader.text.clear();
    if (reader.path.size() == 1) {
        reader.rootIsCommunication = reader.path.front() == "Communication";
    } else if (reader.at({"Communication", "Command"})) {
        // Checked apart from `attribute` so that an absent SequenceId stays none while an empty
        // one becomes "".
        if (hasAttribute(attributes, "SequenceId")) {
            reader.envelope.sequenceId = attribute(attributes, "SequenceId");
        }
    } else if (reader.at({"Communication", "Command", "InputParams"})) {
        reader.envelope.hasInputParams = true;
    } else if (reader.at({"Communication", "Command", "InputParams", "Param"})) {
        // Each Param adds a pair in document order, duplicates included.
        reader.envelope.parameters.emplace_back(attribute(attributes, "Name"), attribute(attributes, "Value"));
    }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
    auto& reader = *static_cast<Reader*>(data);
    if (reader.at({"Communication", "ConnectionId"})) {
        reader.envelope.connectionId = reader.text;
    } else if (reader.at({"Communication", "EncryptedCommand"})) {
        reader.envelope.encryptedCommand = reader.text;
    } else if (reader.at({"Communication", "Command", "Type"})) {
        reader.envelope.type = reader.text;
    } else if (reader.at({"Communication", "Command", "Name"})) {
        reader.envelope.commandName = reader.text;
    }
    // The element is popped only after the checks above, which match with it still on the path.
    reader.path.pop_back();
    reader.text.clear();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    // Expat may split one element's text over several calls, so the pieces are appended.
    static_cast<Reader*>(data)->text.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<CommandEnvelope> CommandEnvelope::decode(std::string_view body) {
    // Without CR LF CR LF, `find` gives npos and `substr` keeps the whole body.
    const auto end = body.find("\r\n\r\n");
    const std::string_view document = body.substr(0, end);
    // The unique_ptr frees the parser on every return path.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) {
        return std::nullopt;
    }
    Reader reader;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onText);
    // The whole document goes in one final call, so an unfinished document fails as an error.
    const bool parsed =
        XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
    // On a parse error, fields read before it are dropped with the envelope.
    if (!parsed || !reader.rootIsCommunication) {
        return std::nullopt;
    }
    return std::move(reader.envelope);
}

std::optional<std::string> CommandEnvelope::parameter(std::string_view name) const {
    // The search is linear, so the first match wins and later duplicates are never returned.
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace qvsdk::test
