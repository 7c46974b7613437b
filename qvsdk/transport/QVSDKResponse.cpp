#include "qvsdk/transport/QVSDKResponse.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/detail/NumberText.h"
#include "qvsdk/platform/detail/StringEncoding.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include <cstdint>

namespace qvsdk {

namespace {

using Node = QVSDKResponse::Node;
using NodeList = QVSDKResponse::NodeList;

/// Calls `visit` with each child element `key` of `element`, in document order. Attributes share the
/// key space of an element's children in the tree, as texts where elements are objects, and are never
/// elements: an attribute named like a child element is passed over.
template <typename Visit>
void forEachElement(const Node& element, std::string_view key, Visit visit) {
    if (!element.is_object()) {
        return;
    }
    auto it = element.find(std::string(key));
    if (it == element.end()) {
        return;
    }
    if (it->is_object()) {
        visit(*it);
    } else if (it->is_array()) {
        for (const Node& entry : *it) {
            if (entry.is_object()) {
                visit(entry);
            }
        }
    }
}

/// The child element `key` of an element when it occurs once; a repeated or absent one gives nothing.
const Node* single(const Node& element, std::string_view key) {
    const Node* found = nullptr;
    std::size_t count = 0;
    forEachElement(element, key, [&](const Node& child) {
        found = &child;
        ++count;
    });
    return count == 1 ? found : nullptr;
}

/// Whether an element has at least one child element `key`.
bool hasElement(const Node& element, std::string_view key) {
    bool found = false;
    forEachElement(element, key, [&](const Node&) { found = true; });
    return found;
}

/// The child elements `key` of an element as a list: one element gives a list of one, a repeated one
/// all of them in document order, an absent one no list.
std::optional<NodeList> list(const Node& element, std::string_view key) {
    NodeList children;
    forEachElement(element, key, [&](const Node& child) { children.push_back(child); });
    if (children.empty()) {
        return std::nullopt;
    }
    return children;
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

/// The blanks trimmed from a result text: the space separators (Unicode category Zs) and the tab,
/// as UTF-8.
constexpr std::string_view kResultBlanks[] = {
    "\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

/// The result text without line feeds, trimmed of blanks and tabs at both ends.
std::string normaliseResult(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        if (c != '\n') {
            text.push_back(c);
        }
    }
    std::string_view view = text;
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view blank : kResultBlanks) {
            if (view.starts_with(blank)) {
                view.remove_prefix(blank.size());
                trimmed = true;
            }
            if (view.ends_with(blank)) {
                view.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return std::string(view);
}

}  // namespace

std::shared_ptr<QVSDKResponse> QVSDKResponse::create() { return std::shared_ptr<QVSDKResponse>(new QVSDKResponse()); }

std::shared_ptr<QVSDKResponse> QVSDKResponse::create(const std::shared_ptr<QVSDKRequest>& request, Node tree) {
    auto response = create();
    response->build(request, std::move(tree), std::source_location::current());
    return response;
}

void QVSDKResponse::build(const std::shared_ptr<QVSDKRequest>& request, Node tree, const std::source_location& where) {
    log.info(LocatedLogValue(tree, where));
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
    if (hasElement(*communication, QVSDKCommand)) {
        command = single(*communication, QVSDKCommand);
    } else if (hasElement(*communication, QVSDKEncryptedCommand)) {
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
        auto bytes = dataUsingEncoding(*clear, StringEncoding::utf16);
        if (!bytes) {
            return;
        }
        auto inner = TQXMLParser::dictionaryForXMLData(std::string(bytes->begin(), bytes->end()), nullptr);
        if (!inner) {
            return;
        }
        decrypted = std::move(*inner);
        command = single(decrypted, QVSDKCommand);
    }
    if (!command) {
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
        code = parseInt64(*codeText).value_or(-1);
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
