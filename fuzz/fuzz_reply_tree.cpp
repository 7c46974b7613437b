// Feeds arbitrary bytes to the reply tree parser. It must give a tree or a parse error, never crash,
// read out of bounds or run away with memory, whatever the bytes say.
#include "FuzzSupport.h"

#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvsdk::QVSDKError error;
    const auto tree =
        qvsdk::TQXMLParser::dictionaryForXMLData(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (tree) {
        // A tree holds exactly the document element; a failure always says why.
        if (!tree->is_object() || tree->size() != 1) {
            __builtin_trap();
        }
        volatile std::size_t length = tree->dump().size();
        (void)length;
    } else if (error.domain().empty()) {
        __builtin_trap();
    }
    return 0;
}
