#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

class QVSDKRequest;

/// The parsed reply to one command. Built once from the reply tree; a command failed exactly when
/// `error()` is set.
class QVSDK_EXPORT QVSDKResponse : public std::enable_shared_from_this<QVSDKResponse> {
public:
    /// An element of the reply tree: an object per element, a string per text, an array for a repeated name.
    using Node = nlohmann::json;
    /// A list of elements.
    using NodeList = std::vector<nlohmann::json>;
    /// Output parameters by name.
    using Parameters = std::map<std::string, std::string>;

    virtual ~QVSDKResponse() = default;

    /// A response with every field at its default.
    static std::shared_ptr<QVSDKResponse> create();
    /// Builds the response to `request` from the reply tree `tree`. Never fails: a defect of the reply
    /// shows as a field left at its default, or as `error()`.
    static std::shared_ptr<QVSDKResponse> create(const std::shared_ptr<QVSDKRequest>& request, Node tree);

    /** @{ */
    /// The request this reply answers (none once that request is gone; a response handed out by its
    /// request keeps the request alive).
    std::shared_ptr<QVSDKRequest> request() const { return request_.lock(); }
    void setRequest(const std::shared_ptr<QVSDKRequest>& request) { request_ = request; }
    /** @} */

    /** @{ */
    /// The whole reply tree as parsed (for an encrypted reply, the outer tree with the ciphertext).
    const std::optional<Node>& response() const { return response_; }
    void setResponse(std::optional<Node> value) { response_ = std::move(value); }
    /** @} */

    /** @{ */
    /// Flags the reply carries over from the system's own reply object; no operation reads them.
    bool isResponse() const { return isResponse_; }
    void setIsResponse(bool value) { isResponse_ = value; }
    bool isProcessing() const { return isProcessing_; }
    void setIsProcessing(bool value) { isProcessing_ = value; }
    /** @} */

    /** @{ */
    /// Reply to "GetAllViewsAndCameras" only: the first entry of `responseItems()`.
    const std::optional<Node>& items() const { return items_; }
    void setItems(std::optional<Node> value) { items_ = std::move(value); }
    /** @} */

    /** @{ */
    /// The output parameters, each "Param" Name mapped to its Value.
    const std::optional<Parameters>& parameters() const { return parameters_; }
    void setParameters(std::optional<Parameters> value) { parameters_ = std::move(value); }
    /** @} */

    /** @{ */
    /// Further parts of a reply: the sub-items, the sequences and the exports; none unless set.
    const std::optional<NodeList>& subItems() const { return subItems_; }
    void setSubItems(std::optional<NodeList> value) { subItems_ = std::move(value); }
    const std::optional<Node>& sequences() const { return sequences_; }
    void setSequences(std::optional<Node> value) { sequences_ = std::move(value); }
    const std::optional<Node>& exports() const { return exports_; }
    void setExports(std::optional<Node> value) { exports_ = std::move(value); }
    /** @} */

    /** @{ */
    /// Reply to "LiveMessage" only: the single event group whose Type is "Notification".
    const std::optional<Node>& notification() const { return notification_; }
    void setNotification(std::optional<Node> value) { notification_ = std::move(value); }
    /** @} */
    /** @{ */
    /// Reply to "GetOutputsAndEvents": its outputs and events.
    const std::optional<NodeList>& outputsAndEvents() const { return outputsAndEvents_; }
    void setOutputsAndEvents(std::optional<NodeList> value) { outputsAndEvents_ = std::move(value); }
    /** @} */

    /** @{ */
    /// Never filled by any reply.
    const std::optional<NodeList>& users() const { return users_; }
    void setUsers(std::optional<NodeList> value) { users_ = std::move(value); }
    /** @} */

    /** @{ */
    /// The server's failure: domain "QVSDKResponseErrorDomain", the reply's code and description.
    const std::optional<QVSDKError>& error() const { return error_; }
    void setError(std::optional<QVSDKError> value) { error_ = std::move(value); }
    /** @} */

    /** @{ */
    /// The "Item" elements of the reply's "Items".
    const std::optional<NodeList>& responseItems() const { return responseItems_; }
    void setResponseItems(std::optional<NodeList> value) { responseItems_ = std::move(value); }
    /** @} */

    /// The items whose "Type" attribute equals `type`, in reply order; none without items.
    virtual std::optional<NodeList> getItemsWithType(std::string_view type) const;
    /// The endpoints, or the children of a leading endpoint folder; none without items.
    std::optional<NodeList> endpoints() const;
    /// The "Alarm" items.
    std::optional<NodeList> alarms() const;
    /// The "AlarmDataSetting" items.
    std::optional<NodeList> alarmDataSettings() const;

protected:
    QVSDKResponse() = default;

private:
    /// The walk of `create(request, tree)`; `where` is that call, named by the line this logs.
    void build(const std::shared_ptr<QVSDKRequest>& request, Node tree, const std::source_location& where);

    std::weak_ptr<QVSDKRequest> request_;
    std::optional<Node> response_;
    bool isResponse_ = false;
    bool isProcessing_ = false;
    std::optional<Node> items_;
    std::optional<Parameters> parameters_;
    std::optional<NodeList> subItems_;
    std::optional<Node> sequences_;
    std::optional<Node> exports_;
    std::optional<Node> notification_;
    std::optional<NodeList> outputsAndEvents_;
    std::optional<NodeList> users_;
    std::optional<QVSDKError> error_;
    std::optional<NodeList> responseItems_;
};

}  // namespace qvsdk
