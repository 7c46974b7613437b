#pragma once

#include "qvsdk/QVSDKExport.h"

#include <string>

namespace qvsdk {

/// The application bundle: the application's name as log lines show it.
class QVSDK_EXPORT Bundle {
public:
    /// The running application's bundle.
    static Bundle& main();

    /// The application name; by default the program's name.
    std::string name() const;
    /// Sets the name shown in log lines.
    void setName(std::string name);

private:
    Bundle();
    std::string name_;
};

}  // namespace qvsdk
