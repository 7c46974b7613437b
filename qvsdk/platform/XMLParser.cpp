#include "qvsdk/platform/detail/XMLParser.h"

#include "qvsdk/platform/detail/XMLParserDelegate.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// Documents with a document type declaration are refused, so entities never expand; expat 2.4's own
// guard against entity amplification is a second line behind that.
#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "expat 2.4 or later is required"
#endif

static_assert(std::is_same_v<XML_Char, char>, "expat must report UTF-8 text");

namespace qvsdk {

namespace {

struct ExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ExpatFree>;

// A new expat parser costs allocations of its buffers and name tables, and a call to the kernel for
// the secret of its hash tables. Each thread keeps one parser and resets it for its next document;
// the secret is drawn once per process instead, which keeps its names out of an attacker's reach as
// well (it never leaves the process).
struct ThreadParser {
    ExpatHandle expat;
    std::vector<XMLParserDelegate::Attribute> attributes;
    bool inUse = false;
};

// Past this many bytes a document's parser is not kept: its tables and pools would stay as large.
constexpr std::size_t kLargestKeptDocument = std::size_t{1} << 20;

unsigned long hashSalt() {
    static const unsigned long salt = [] {
        std::random_device device;
        unsigned long value = 0;
        while (value == 0) {
            value = (static_cast<unsigned long>(device()) << 32) ^ device();
        }
        return value;
    }();
    return salt;
}

// How the document's code units are laid out, read from its first bytes the way expat reads them.
struct Layout {
    std::size_t unitSize = 1;
    bool bigEndian = false;
    // The encoding named by a byte-order mark; it overrides the XML declaration.
    const char* markedEncoding = nullptr;
};

Layout detectLayout(std::string_view data) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        return {1, false, "UTF-8"};
    }
    if (data.size() >= 2) {
        if (byte(0) == 0xFE && byte(1) == 0xFF) {
            return {2, true, "UTF-16BE"};
        }
        if (byte(0) == 0xFF && byte(1) == 0xFE) {
            return {2, false, "UTF-16LE"};
        }
        if (byte(0) == 0x00 && byte(1) == '<') {
            return {2, true, nullptr};
        }
        if (byte(0) == '<' && byte(1) == 0x00) {
            return {2, false, nullptr};
        }
    }
    return {};
}

// One run of parsing: the expat callbacks land here.
//
// Expat hands character data over in pieces of its own choosing (it splits at line ends and, for
// documents it must convert, at its conversion buffer). Pieces are gathered here into the chunks
// the delegate sees: all literal text between two pieces of markup is one chunk, and the text of
// each character or entity reference is a chunk of its own.
class Session {
public:
    Session(XMLParser& owner, std::string_view data) : owner_(owner), data_(data), layout_(detectLayout(data)) {}

    bool run() {
        // The thread's parser, unless a delegate parses another document from inside a callback.
        thread_local ThreadParser threadParser;
        ExpatHandle own;
        ThreadParser* reused = threadParser.inUse ? nullptr : &threadParser;
        if (reused && reused->expat && XML_ParserReset(reused->expat.get(), layout_.markedEncoding)) {
            expat_ = reused->expat.get();
        } else {
            own.reset(XML_ParserCreate(layout_.markedEncoding));
            expat_ = own.get();
        }
        if (!expat_) {
            fail(QVSDKError(XMLParser::errorDomain, XML_ERROR_NO_MEMORY, describe(XML_ERROR_NO_MEMORY)));
            report();
            return false;
        }
        XML_SetHashSalt(expat_, hashSalt());
        if (reused) {
            reused->inUse = true;
            attributes_ = &reused->attributes;
        } else {
            attributes_ = &ownAttributes_;
        }
        const bool parsed = parseDocument();
        attributes_->clear();
        if (reused) {
            reused->inUse = false;
            if (own) {
                reused->expat = std::move(own);
            }
            if (data_.size() > kLargestKeptDocument) {
                reused->expat.reset();
                reused->attributes = {};
            }
        }
        expat_ = nullptr;
        return parsed;
    }

    const std::optional<QVSDKError>& error() const { return error_; }

private:
    bool parseDocument() {
        // Never read a parameter entity or an external DTD subset; no external entity handler is
        // set, so external general entities are skipped, never loaded.
        XML_SetParamEntityParsing(expat_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUserData(expat_, this);
        XML_SetElementHandler(expat_, &Session::onStart, &Session::onEnd);
        XML_SetCharacterDataHandler(expat_, &Session::onCharacters);
        XML_SetCdataSectionHandler(expat_, &Session::onCDATAStart, &Session::onCDATAEnd);
        XML_SetCommentHandler(expat_, &Session::onComment);
        XML_SetProcessingInstructionHandler(expat_, &Session::onProcessingInstruction);
        XML_SetSkippedEntityHandler(expat_, &Session::onSkippedEntity);
        XML_SetStartDoctypeDeclHandler(expat_, &Session::onDocumentType);
        // Everything else (declarations, references to external entities that are not read) ends
        // the current chunk of character data too.
        XML_SetDefaultHandlerExpand(expat_, &Session::onOther);

        // XML_Parse takes an int length: feed very large documents in slices.
        constexpr std::size_t slice = std::size_t{1} << 30;
        std::size_t offset = 0;
        XML_Status status = XML_STATUS_OK;
        do {
            const std::size_t length = std::min(slice, data_.size() - offset);
            const bool last = offset + length == data_.size();
            status = XML_Parse(expat_, data_.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
            offset += length;
        } while (status == XML_STATUS_OK && offset < data_.size());

        if (status != XML_STATUS_OK || stopped_) {
            if (!error_) {
                const XML_Error code = XML_GetErrorCode(expat_);
                fail(QVSDKError(XMLParser::errorDomain, code, describe(code)));
            }
            report();
            return false;
        }
        return true;
    }

    static Session& self(void* userData) { return *static_cast<Session*>(userData); }

    XMLParserDelegate* delegate() const { return owner_.delegate(); }

    std::string describe(XML_Error code) const {
        const XML_LChar* text = XML_ErrorString(code);
        return std::string(text ? text : "unknown error") + position();
    }

    std::string position() const {
        if (!expat_) {
            return {};
        }
        return " (line " + std::to_string(XML_GetCurrentLineNumber(expat_)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(expat_)) + ")";
    }

    void fail(QVSDKError error) {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        error_ = std::move(error);
        if (expat_) {
            XML_StopParser(expat_, XML_FALSE);
        }
    }

    void report() {
        if (auto* d = delegate()) {
            d->parserParseErrorOccurred(owner_, *error_);
        }
    }

    // True when the current event starts at a "&" of the document: its text is that of a
    // reference (or of the whole replacement text of an internal entity).
    bool atReference(XML_Index index) const {
        if (index < 0) {
            return false;
        }
        const auto i = static_cast<std::size_t>(index);
        if (layout_.unitSize == 1) {
            return i < data_.size() && data_[i] == '&';
        }
        if (i + 1 >= data_.size()) {
            return false;
        }
        const char high = data_[layout_.bigEndian ? i : i + 1];
        const char low = data_[layout_.bigEndian ? i + 1 : i];
        return high == 0 && low == '&';
    }

    void flushCharacters() {
        if (!pending_) {
            return;
        }
        pending_ = false;
        if (!stopped_) {
            if (auto* d = delegate()) {
                d->parserFoundCharacters(owner_, characters_);
            }
        }
        characters_.clear();
    }

    static void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
        Session& s = self(userData);
        s.flushCharacters();
        if (s.stopped_) {
            return;
        }
        if (++s.elements_ > XMLParser::maximumElements) {
            s.fail(QVSDKError(XMLParser::errorDomain, XMLParser::tooManyElementsError,
                              "more than " + std::to_string(XMLParser::maximumElements) + " elements" + s.position()));
            return;
        }
        if (++s.depth_ > XMLParser::maximumDepth) {
            s.fail(QVSDKError(
                XMLParser::errorDomain, XMLParser::nestingTooDeepError,
                "elements nested deeper than " + std::to_string(XMLParser::maximumDepth) + " levels" + s.position()));
            return;
        }
        auto& list = *s.attributes_;
        list.clear();
        for (const XML_Char** a = attributes; a && a[0]; a += 2) {
            list.emplace_back(a[0], a[1]);
        }
        if (auto* d = s.delegate()) {
            d->parserDidStartElement(s.owner_, name, list);
        }
    }

    static void XMLCALL onEnd(void* userData, const XML_Char* name) {
        Session& s = self(userData);
        s.flushCharacters();
        if (s.stopped_) {
            return;
        }
        --s.depth_;
        if (auto* d = s.delegate()) {
            d->parserDidEndElement(s.owner_, name);
        }
    }

    static void XMLCALL onCharacters(void* userData, const XML_Char* text, int length) {
        Session& s = self(userData);
        if (s.stopped_ || length <= 0) {
            return;
        }
        if (s.inCDATA_) {
            s.cdata_.append(text, static_cast<std::size_t>(length));
            return;
        }
        const XML_Index index = XML_GetCurrentByteIndex(s.expat_);
        const std::optional<XML_Index> reference =
            s.atReference(index) ? std::optional<XML_Index>(index) : std::nullopt;
        if (s.pending_ && reference != s.reference_) {
            s.flushCharacters();
        }
        s.pending_ = true;
        s.reference_ = reference;
        s.characters_.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL onCDATAStart(void* userData) {
        Session& s = self(userData);
        s.flushCharacters();
        s.inCDATA_ = true;
        s.cdata_.clear();
    }

    static void XMLCALL onCDATAEnd(void* userData) {
        Session& s = self(userData);
        s.inCDATA_ = false;
        if (!s.stopped_) {
            if (auto* d = s.delegate()) {
                d->parserFoundCDATA(s.owner_, s.cdata_);
            }
        }
        s.cdata_.clear();
    }

    static void XMLCALL onComment(void* userData, const XML_Char*) { self(userData).flushCharacters(); }

    static void XMLCALL onProcessingInstruction(void* userData, const XML_Char*, const XML_Char*) {
        self(userData).flushCharacters();
    }

    static void XMLCALL onSkippedEntity(void* userData, const XML_Char*, int) { self(userData).flushCharacters(); }

    // Replies carry no document type declaration; one that does is refused before anything in it is
    // declared.
    static void XMLCALL onDocumentType(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        Session& s = self(userData);
        s.flushCharacters();
        s.fail(QVSDKError(XMLParser::errorDomain, XMLParser::documentTypeRefusedError,
                          "document type declarations are not accepted" + s.position()));
    }

    static void XMLCALL onOther(void* userData, const XML_Char*, int) { self(userData).flushCharacters(); }

    XMLParser& owner_;
    std::string_view data_;
    Layout layout_;
    XML_Parser expat_ = nullptr;
    // The attributes of the element being reported.
    std::vector<XMLParserDelegate::Attribute>* attributes_ = nullptr;
    std::vector<XMLParserDelegate::Attribute> ownAttributes_;
    std::optional<QVSDKError> error_;
    bool stopped_ = false;
    std::size_t depth_ = 0;
    std::size_t elements_ = 0;
    // Character data gathered for the next chunk, and the reference it belongs to (none for
    // literal text).
    bool pending_ = false;
    std::string characters_;
    std::optional<XML_Index> reference_;
    bool inCDATA_ = false;
    std::string cdata_;
};

}  // namespace

bool XMLParser::parse() {
    parserError_.reset();
    Session session(*this, data_);
    const bool ok = session.run();
    if (!ok) {
        parserError_ = session.error();
    }
    return ok;
}

}  // namespace qvsdk
