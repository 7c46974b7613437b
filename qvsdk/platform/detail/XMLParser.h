#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qvsdk {

class XMLParserDelegate;

/// The XML event parser. Reads one document from bytes and reports its elements and character
/// data to a delegate as it goes.
///
/// The encoding comes from the byte-order mark (UTF-8, UTF-16 LE or BE), which wins over the XML
/// declaration; without a mark from the declaration (UTF-8, UTF-16, ISO-8859-1, US-ASCII; any other
/// encoding is a parse error). Names are taken as written (no namespace processing).
///
/// The documents read here are server replies, which never carry a document type declaration: a
/// document that has one is refused as soon as the declaration starts, so no entity of any kind
/// (internal or external) is ever declared, read or expanded. Elements may nest at most
/// `maximumDepth` levels deep, and one document may hold at most `maximumElements` elements.
class QVSDK_EXPORT XMLParser {
public:
    /// Domain of the parse errors. The code is the underlying parser's error number, or one of the
    /// codes below.
    static constexpr const char* errorDomain = "XMLParserErrorDomain";
    /// Code of the error reported when elements nest deeper than `maximumDepth`.
    static constexpr std::int64_t nestingTooDeepError = 1000;
    /// The deepest nesting of elements a document may have.
    static constexpr std::size_t maximumDepth = 256;
    /// Code of the error reported for a document with a document type declaration.
    static constexpr std::int64_t documentTypeRefusedError = 1001;
    /// Code of the error reported when a document holds more than `maximumElements` elements.
    static constexpr std::int64_t tooManyElementsError = 1002;
    /// Several times the elements of the longest camera or alarm list a server sends, and few enough
    /// that the tree built from them stays within some hundred megabytes.
    static constexpr std::size_t maximumElements = 500'000;

    /// A parser over `data`, which must stay alive and unchanged while `parse()` runs.
    explicit XMLParser(std::string_view data) : data_(data) {}
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    /** @{ */
    /// The receiver of the parse events. The delegate is not owned; it may be null.
    void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }
    XMLParserDelegate* delegate() const { return delegate_; }
    /** @} */

    /// Parses the whole document, reporting its events to the delegate. Returns true when the
    /// document is well-formed; otherwise reports the error to the delegate, keeps it in
    /// `parserError()` and returns false.
    bool parse();

    /// The error of the last `parse()`, if it failed.
    const std::optional<QVSDKError>& parserError() const { return parserError_; }

private:
    std::string_view data_;
    XMLParserDelegate* delegate_ = nullptr;
    std::optional<QVSDKError> parserError_;
};

}  // namespace qvsdk
