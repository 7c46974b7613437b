/*
 * Builds the reply tree from one XML document by acting as the delegate of an `XMLParser`.
 * `objectWithData` resets the state, runs the parser, and takes the finished tree. During the
 * parse, a start callback inserts a new element object under its parent and pushes a pointer to
 * it. The character callback adds trimmed text to a shared buffer, and the end callback stores
 * that buffer on the top element and pops it. The static `dictionaryFor…` entry points create a
 * new parser for each call, so separate documents never share the stack, the buffer or the error.
 */
#include "qvsdk/transport/detail/TQXMLParser.h"

#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/detail/StringEncoding.h"
#include "qvsdk/platform/detail/XMLParser.h"
#include "qvsdk/transport/QVSDKConstants.h"

namespace qvsdk {

namespace {
constexpr std::string_view kTextKey = QVSDKvalue;

// The white space trimmed from each chunk of text: tab, line feed, vertical tab, form feed,
// carriage return, next line, line and paragraph separator, and the Unicode space separators
// (space, no-break space, ogham space mark, U+2000 to U+200A, narrow no-break space, medium
// mathematical space, ideographic space).
bool isTrimmedSpace(char32_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Leading white space is removed by decoding whole UTF-8 characters from the front. Trailing white
// space is removed by finding where the last character starts and decoding from there.
std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decodeUTF8At(text, 0);
        if (!isTrimmedSpace(c)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes (10xxxxxx), at most three, to reach a lead byte. For
        // a three-byte character at the end, `start` moves from size-1 back twice to its lead
        // byte.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [c, length] = decodeUTF8At(text, start);
        // When the character decoded at `start` does not end exactly at the text's end, trimming
        // stops there, so a truncated or stray byte is kept.
        if (start + length != text.size() || !isTrimmedSpace(c)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}
}  // namespace

// Exposes the same key the delegate writes text under, so readers of the tree look in the right
// place.
const std::string_view kXMLReaderTextNodeKey = kTextKey;

std::optional<nlohmann::json> TQXMLParser::dictionaryForXMLData(std::string_view data, QVSDKError* error) {
    // The caller's error is copied into the parser, and the caller's copy is written back only on
    // failure.
    auto parser = create(error ? std::optional<QVSDKError>(*error) : std::nullopt);
    auto result = parser->objectWithData(data);
    if (!result && error && parser->localError()) {
        *error = *parser->localError();
    }
    return result;
}

// The bytes are viewed as characters in place, without a copy or any encoding check.
std::optional<nlohmann::json> TQXMLParser::dictionaryForXMLData(std::span<const std::uint8_t> data, QVSDKError* error) {
    return dictionaryForXMLData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

std::optional<nlohmann::json> TQXMLParser::dictionaryForXMLString(std::string_view string, QVSDKError* error) {
    return dictionaryForXMLData(string, error);
}

std::shared_ptr<TQXMLParser> TQXMLParser::create(std::optional<QVSDKError> error) {
    return std::shared_ptr<TQXMLParser>(new TQXMLParser(std::move(error)));
}

std::optional<nlohmann::json> TQXMLParser::objectWithData(std::string_view data) {
    // Resetting all three pieces of state makes the parser reusable: a second document starts from
    // an empty root, not from the first one's tree.
    root_ = nlohmann::json::object();
    dictionaryStack_.assign(1, &root_);
    textInProgress_.clear();

    XMLParser parser(data);
    parser.setDelegate(this);
    const bool parsed = parser.parse();

    // The stack holds pointers into `root_`, so it is emptied before `root_` is moved out and
    // nulled. On a failed parse the partial tree is dropped.
    dictionaryStack_.clear();
    textInProgress_.clear();
    nlohmann::json root = std::move(root_);
    root_ = nullptr;
    if (!parsed) {
        return std::nullopt;
    }
    return root;
}

void TQXMLParser::parserDidStartElement(XMLParser& /*parser*/, std::string_view elementName,
                                        const std::vector<Attribute>& attributes) {
    nlohmann::json element = nlohmann::json::object();
    auto& fields = element.get_ref<nlohmann::json::object_t&>();
    for (const auto& [name, value] : attributes) {
        // A repeated attribute is no well-formed XML; the last one would win, as with assignment.
        fields.insert_or_assign(std::string(name), nlohmann::json(value));
    }

    nlohmann::json& parent = *dictionaryStack_.back();
    auto& siblings = parent.get_ref<nlohmann::json::object_t&>();
    nlohmann::json* pushed = nullptr;
    auto existing = siblings.find(elementName);
    if (existing == siblings.end()) {
        pushed = &siblings.emplace_hint(existing, std::string(elementName), std::move(element))->second;
    } else if (existing->second.is_array()) {
        existing->second.push_back(std::move(element));
        pushed = &existing->second.back();
    } else {
        // The second element with a name turns the entry into an array: the old value first, then
        // the new one. A third is appended at the branch above. For example, three `Item` children
        // give object, then [obj,obj], then [obj,obj,obj].
        nlohmann::json list = nlohmann::json::array();
        list.push_back(std::move(existing->second));
        list.push_back(std::move(element));
        existing->second = std::move(list);
        pushed = &existing->second.back();
    }
    // Only the entry just made changes while this element is open, so the pointer stays valid.
    dictionaryStack_.push_back(pushed);
}

void TQXMLParser::parserDidEndElement(XMLParser& /*parser*/, std::string_view /*elementName*/) {
    nlohmann::json& element = *dictionaryStack_.back();
    if (!textInProgress_.empty()) {
        // Clearing after the move matters because a moved-from string is only valid, not empty.
        // The next element would otherwise start with leftover text.
        element[std::string(kTextKey)] = std::move(textInProgress_);
        textInProgress_.clear();
    }
    dictionaryStack_.pop_back();
}

void TQXMLParser::parserFoundCharacters(XMLParser& /*parser*/, std::string_view characters) {
    // Trimming happens per chunk, so chunks "Hello " and "world" are stored as "Helloworld".
    textInProgress_.append(trimmed(characters));
}

void TQXMLParser::parserParseErrorOccurred(XMLParser& /*parser*/, const QVSDKError& parseError) {
    console("XML Parse error occured: %s", parseError.localizedDescription().value_or("").c_str());
    localError_ = parseError;
}

}  // namespace qvsdk
