/*
 * Renders a log list as its values in order, each written by the value itself, joined by ", "
 * inside square brackets; an empty list gives "[]".
 */
#include "qvsdk/logging/LogList.h"

namespace qvsdk {

std::string LogList::debugDescription() const {
    std::string text = "[";
    bool first = true;
    for (const LogValue& value : values) {
        if (!first) {
            text += ", ";
        }
        first = false;
        value.appendTo(text);
    }
    text += ']';
    return text;
}

}  // namespace qvsdk
