#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"

#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk {

class XMLParser;

/// Receives the events of an `XMLParser`, synchronously and in document order, on the thread that
/// runs `XMLParser::parse()`. Every callback does nothing by default. The texts handed over are
/// UTF-8 and valid only during the call.
class QVSDK_EXPORT XMLParserDelegate {
public:
    /// An attribute: its name as written and its value after entity expansion and normalisation.
    using Attribute = std::pair<std::string_view, std::string_view>;

    virtual ~XMLParserDelegate() = default;

    /// An element starts. Its name is taken as written (a namespace prefix stays part of it), and
    /// its attributes come in document order.
    virtual void parserDidStartElement(XMLParser& /*parser*/, std::string_view /*elementName*/,
                                       const std::vector<Attribute>& /*attributes*/) {}
    /// An element ends (also right after the start of an empty element).
    virtual void parserDidEndElement(XMLParser& /*parser*/, std::string_view /*elementName*/) {}
    /// One chunk of character data: a stretch of literal text between two pieces of markup, or the
    /// text of one character or entity reference. Literal text and references are never mixed in
    /// one chunk.
    virtual void parserFoundCharacters(XMLParser& /*parser*/, std::string_view /*characters*/) {}
    /// The content of a CDATA section. It is not reported as character data.
    virtual void parserFoundCDATA(XMLParser& /*parser*/, std::string_view /*block*/) {}
    /// The document cannot be read; no event follows.
    virtual void parserParseErrorOccurred(XMLParser& /*parser*/, const QVSDKError& /*parseError*/) {}
};

}  // namespace qvsdk
