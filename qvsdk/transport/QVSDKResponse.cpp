#include "qvsdk/transport/QVSDKResponse.h"

#include "qvsdk/cipher/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/TQXMLParser.h"

#include <charconv>
#include <cstdint>

namespace qvsdk {

namespace {

using Node = QVSDKResponse::Node;
using NodeList = QVSDKResponse::NodeList;

/// The child `key` of an element when it occurs once; a repeated or absent child gives nothing.
const Node* single(const Node& element, std::string_view key) {
    if (!element.is_object()) {
        return nullptr;
    }
    auto it = element.find(std::string(key));
    if (it == element.end() || it->is_array()) {
        return nullptr;
    }
    return &*it;
}

/// The children `key` of an element as a list: one node gives a list of one, a repeated child the
/// tree's list unchanged, an absent one no list.
std::optional<NodeList> list(const Node& element, std::string_view key) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto it = element.find(std::string(key));
    if (it == element.end()) {
        return std::nullopt;
    }
    if (it->is_array()) {
        return it->get<NodeList>();
    }
    return NodeList{*it};
}

/// The text of an element node (its "value" entry).
std::optional<std::string> text(const Node* element) {
    if (!element || !element->is_object()) {
        return std::nullopt;
    }
    auto it = element->find(std::string(QVSDKvalue));
    if (it == element->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

/// A string attribute of an element node.
std::optional<std::string> attribute(const Node& element, std::string_view name) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto it = element.find(std::string(name));
    if (it == element.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

/// Decodes one UTF-8 sequence at `text[i]`; returns the code point and advances `i`, or nothing when
/// the bytes are not well-formed UTF-8.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    char32_t cp;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return cp;
}

/// The text as UTF-16 (little-endian) bytes behind a byte-order mark; nothing for invalid UTF-8.
std::optional<std::string> utf16WithByteOrderMark(std::string_view utf8) {
    std::string out("\xFF\xFE", 2);
    out.reserve(2 + utf8.size() * 2);
    const auto put = [&out](char16_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto cp = decodeUtf8(utf8, i);
        if (!cp) {
            return std::nullopt;
        }
        if (*cp >= 0x10000) {
            const char32_t v = *cp - 0x10000;
            put(static_cast<char16_t>(0xD800 + (v >> 10)));
            put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            put(static_cast<char16_t>(*cp));
        }
    }
    return out;
}

/// Space separators (Unicode category Zs) and the tab.
bool isResultBlank(char32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

/// The result text without line feeds, trimmed of blanks and tabs at both ends.
std::string normaliseResult(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        if (c != '\n') {
            text.push_back(c);
        }
    }
    // Walk the code points once, remembering where the first and last non-blank ones stand.
    std::size_t begin = std::string::npos;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        auto cp = decodeUtf8(text, i);
        if (!cp) {
            // Not UTF-8 at all: only ASCII blanks can be trimmed with certainty.
            i = start + 1;
            cp = static_cast<unsigned char>(text[start]);
            if (*cp >= 0x80) {
                cp = 0xFFFD;
            }
        }
        if (!isResultBlank(*cp)) {
            if (begin == std::string::npos) {
                begin = start;
            }
            end = i;
        }
    }
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, end - begin);
}

/// A signed 64-bit decimal integer: an optional sign and digits only.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parse with the sign attached so that the most negative value fits.
    std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || ptr != signedText.data() + signedText.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::shared_ptr<QVSDKResponse> QVSDKResponse::create() { return std::shared_ptr<QVSDKResponse>(new QVSDKResponse()); }

std::shared_ptr<QVSDKResponse> QVSDKResponse::create(const std::shared_ptr<QVSDKRequest>& request, Node tree) {
    auto response = create();
    response->build(request, std::move(tree));
    return response;
}

void QVSDKResponse::build(const std::shared_ptr<QVSDKRequest>& request, Node tree) {
    log.info(tree);
    response_ = std::move(tree);
    request_ = request;
    const Node& root = *response_;

    const Node* communication = single(root, QVSDKCommunication);
    if (!communication) {
        return;
    }

    // The command node: in clear, or decrypted with the sending connection's cipher.
    Node decrypted;
    const Node* command = nullptr;
    if (communication->is_object() && communication->contains(std::string(QVSDKCommand))) {
        command = single(*communication, QVSDKCommand);
    } else if (communication->is_object() && communication->contains(std::string(QVSDKEncryptedCommand))) {
        auto cipherText = text(single(*communication, QVSDKEncryptedCommand));
        if (!cipherText || !request) {
            return;
        }
        auto connection = request->connection();
        auto dhe = connection ? connection->dhe() : nullptr;
        if (!dhe) {
            return;
        }
        auto clear = dhe->decrypt(*cipherText);
        if (!clear) {
            return;
        }
        auto bytes = utf16WithByteOrderMark(*clear);
        if (!bytes) {
            return;
        }
        auto inner = TQXMLParser::dictionaryForXMLData(*bytes, nullptr);
        if (!inner || !inner->is_object()) {
            return;
        }
        auto it = inner->find(std::string(QVSDKCommand));
        if (it == inner->end()) {
            return;
        }
        decrypted = std::move(*it);
        command = decrypted.is_array() ? nullptr : &decrypted;
    }
    if (!command || !command->is_object()) {
        return;
    }

    std::optional<std::string> name;
    if (const Node* nameNode = single(*command, QVSDKName)) {
        name = text(nameNode);
        if (!name) {
            return;
        }
    }

    if (auto type = text(single(*command, QVSDKType))) {
        isResponse_ = *type == QVSDKResponseKey;
        isProcessing_ = *type == QVSDKProcessing;
    }

    if (const Node* outputParams = single(*command, QVSDKOutputParams)) {
        if (auto params = list(*outputParams, QVSDKParam)) {
            Parameters values;
            for (const Node& param : *params) {
                auto paramName = attribute(param, QVSDKName);
                if (!paramName) {
                    continue;
                }
                values[*paramName] = attribute(param, QVSDKValue).value_or("");
            }
            parameters_ = std::move(values);
        }
    }

    if (const Node* subItems = single(*command, QVSDKSubItems)) {
        subItems_ = list(*subItems, QVSDKItem);
    }
    if (const Node* sequences = single(*command, QVSDKSequences)) {
        sequences_ = *sequences;
    }
    outputsAndEvents_ = list(*command, QVSDKOEHeaderGroup);
    if (const Node* exports = single(*command, QVSDKExports)) {
        exports_ = *exports;
    }
    if (const Node* items = single(*command, QVSDKItems)) {
        responseItems_ = list(*items, QVSDKItem);
    }

    if (name) {
        if (*name == QVSDKGetAllViewsAndCameras) {
            if (responseItems_ && !responseItems_->empty()) {
                items_ = responseItems_->front();
            }
        } else if (*name == QVSDKGetPermittedUsers) {
            // Nothing is read from this reply.
        } else if (*name == QVSDKLiveMessage) {
            const Node* group = single(*command, QVSDKOEHeaderGroup);
            if (group && attribute(*group, QVSDKType) == std::string(QVSDKNotification)) {
                notification_ = *group;
            }
        }
    }

    // A command without a result text is no success either.
    const auto result = text(single(*command, QVSDKResult));
    if (result && normaliseResult(*result) == QVSDKOK) {
        return;
    }
    const std::string description = text(single(*command, QVSDKErrorString)).value_or("");
    std::int64_t code = -1;
    if (auto codeText = text(single(*command, QVSDKErrorCode))) {
        code = parseDecimal(*codeText).value_or(-1);
    }
    error_ = QVSDKError(std::string(QVSDKResponseErrorDomain), code, description);
}

std::optional<QVSDKResponse::NodeList> QVSDKResponse::getItemsWithType(std::string_view type) const {
    if (!responseItems_) {
        return std::nullopt;
    }
    NodeList matching;
    for (const Node& item : *responseItems_) {
        if (attribute(item, "Type") == std::string(type)) {
            matching.push_back(item);
        }
    }
    return matching;
}

std::optional<QVSDKResponse::NodeList> QVSDKResponse::endpoints() const {
    auto endpoints = getItemsWithType("Endpoint");
    if (!endpoints || endpoints->empty()) {
        return endpoints;
    }
    const Node& first = endpoints->front();
    if (attribute(first, "Folder") != std::string("Yes")) {
        return endpoints;
    }
    // A leading folder stands for its children. A folder without a single "Items" element, or
    // without children, has none.
    const Node* items = single(first, "Items");
    if (!items) {
        return NodeList{};
    }
    auto children = list(*items, "Item");
    return children ? *children : NodeList{};
}

std::optional<QVSDKResponse::NodeList> QVSDKResponse::alarms() const { return getItemsWithType(QVSDKAlarm); }

std::optional<QVSDKResponse::NodeList> QVSDKResponse::alarmDataSettings() const {
    return getItemsWithType(QVSDKAlarmDataSetting);
}

}  // namespace qvsdk
