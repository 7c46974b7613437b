#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/detail/XMLParserDelegate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

/// The key under which an element of the reply tree keeps its text: "value".
extern QVSDK_EXPORT const std::string_view kXMLReaderTextNodeKey;

/// Turns one XML document into the reply tree.
///
/// The result is an object holding exactly one entry, the document element under its name. Each
/// element is an object of its attributes (name to text), its children (name to the child's object,
/// or to an array of them, in document order, when the name occurs more than once) and its text
/// under `kXMLReaderTextNodeKey`. Attributes, children and the text share one key space: a child
/// named like an attribute turns the entry into an array whose first entry is the attribute's text,
/// and the text, stored when the element ends, replaces whatever the key held.
///
/// Each chunk of character data is trimmed of white space on its own and added to a text buffer,
/// which only an element end empties; text before a child element therefore goes to the first
/// element that ends after it.
class QVSDK_EXPORT TQXMLParser : public XMLParserDelegate {
public:
    /// Parses `data` with a parser of its own. Returns the tree, or none when the document does not
    /// parse; then `error`, when given, receives the parse error. On success `error` is not touched.
    static std::optional<nlohmann::json> dictionaryForXMLData(std::string_view data, QVSDKError* error = nullptr);
    /// The same for bytes.
    static std::optional<nlohmann::json> dictionaryForXMLData(std::span<const std::uint8_t> data,
                                                              QVSDKError* error = nullptr);
    /// The same for a UTF-8 text.
    static std::optional<nlohmann::json> dictionaryForXMLString(std::string_view string, QVSDKError* error = nullptr);

    /// A parser whose `localError()` starts as `error`.
    static std::shared_ptr<TQXMLParser> create(std::optional<QVSDKError> error = std::nullopt);

    /// Parses one document with a fresh stack and text buffer; returns the tree, or none when the
    /// document does not parse (`localError()` then holds the parse error).
    std::optional<nlohmann::json> objectWithData(std::string_view data);

    /// The error the parser was created with, replaced by the last parse error.
    const std::optional<QVSDKError>& localError() const { return localError_; }

    void parserDidStartElement(XMLParser& parser, std::string_view elementName,
                               const std::vector<Attribute>& attributes) override;
    void parserDidEndElement(XMLParser& parser, std::string_view elementName) override;
    void parserFoundCharacters(XMLParser& parser, std::string_view characters) override;
    void parserParseErrorOccurred(XMLParser& parser, const QVSDKError& parseError) override;

private:
    explicit TQXMLParser(std::optional<QVSDKError> error) : localError_(std::move(error)) {}

    nlohmann::json root_;
    // The open elements, the root at the bottom; each points into `root_`.
    std::vector<nlohmann::json*> dictionaryStack_;
    std::string textInProgress_;
    std::optional<QVSDKError> localError_;
};

}  // namespace qvsdk
