#pragma once

#include "qvsdk/QVSDKExport.h"

#include <string>
#include <string_view>

namespace qvsdk {

/// The device the library runs on: its vendor identifier, the device id the server knows it by.
class QVSDK_EXPORT Device {
public:
    /// The running device: its identifier is derived from /etc/machine-id.
    static Device& current();

    /// A device whose identifier is derived from the machine id stored in the file at `machineIdPath`
    /// (its content without surrounding white space). When the file is missing, unreadable or empty,
    /// the identifier is a random UUID made once, kept for the object's life.
    explicit Device(const std::string& machineIdPath);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// The vendor identifier as upper-case UUID text ("8-4-4-4-12" hexadecimal digits), or the text
    /// the host set.
    std::string identifierForVendor() const;
    /// Replaces the vendor identifier with the host's text, taken as it is.
    void setIdentifierForVendor(std::string identifier);

    /// The name-based (version 5, SHA-1) UUID of `machineId` under the library's own namespace UUID,
    /// as upper-case text: the identifier of a device with that machine id.
    static std::string identifierForMachineId(std::string_view machineId);

private:
    std::string identifier_;
};

}  // namespace qvsdk
