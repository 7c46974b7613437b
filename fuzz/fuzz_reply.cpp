// Feeds arbitrary bytes through the whole walk of a command reply: the body is cut where the
// request cuts it, parsed into the reply tree and read into a reply object, whose queries then run.
// The first byte chooses how the rest travels: in clear as the reply body (even), or as the clear
// text of an encrypted command (odd), which the server's cipher encrypts and the client's cipher of
// a keyed pair decrypts again inside the walk.
#include "FuzzSupport.h"

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::shared_ptr<qvsdk::QVSDKRequest> request;

void use(const qvsdk::QVSDKResponse& response) {
    // Run every query so that the sanitizers look at all of the walk's results.
    std::size_t touched = response.isResponse() + response.isProcessing();
    touched += response.parameters() ? response.parameters()->size() : 0;
    touched += response.subItems() ? response.subItems()->size() : 0;
    touched += response.outputsAndEvents() ? response.outputsAndEvents()->size() : 0;
    touched += response.responseItems() ? response.responseItems()->size() : 0;
    touched += response.notification() ? response.notification()->size() : 0;
    touched += response.items().has_value() + response.sequences().has_value() + response.exports().has_value();
    touched += response.error() ? response.error()->debugDescription().size() : 0;
    for (const auto& list : {response.endpoints(), response.alarms(), response.alarmDataSettings(),
                             response.getItemsWithType("Endpoint")}) {
        touched += list ? list->size() : 0;
    }
    volatile std::size_t sink = touched;
    (void)sink;
}

void walk(std::string_view body) {
    // The request parses the body up to its first blank line.
    const auto end = body.find("\r\n\r\n");
    const auto tree = qvsdk::TQXMLParser::dictionaryForXMLData(end == std::string_view::npos ? body : body.substr(0, end));
    if (tree) {
        use(*qvsdk::QVSDKResponse::create(request, *tree));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    auto connection = qvsdk::QVSDKConnection::create();
    connection->setDhe(fuzz::CipherPair::shared().client);
    request = qvsdk::QVSDKRequest::create(connection);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        walk(rest);
        return 0;
    }
    const auto cipherText = fuzz::CipherPair::shared().server->encrypt(rest);
    if (cipherText) {
        walk("<Communication><EncryptedCommand>" + *cipherText + "</EncryptedCommand></Communication>");
    }
    return 0;
}
