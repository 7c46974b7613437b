#include "qvsdk/platform/Device.h"

#include "qvsdk/platform/detail/UUID.h"
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

namespace qvsdk {

namespace {

using UUIDBytes = UUID::Bytes;

/// The namespace under which machine ids are turned into vendor identifiers:
/// C1874918-0B62-4FA2-9AB5-76C3E3A2326A. Changing it changes every device's identifier.
constexpr UUIDBytes vendorNamespace = {0xC1, 0x87, 0x49, 0x18, 0x0B, 0x62, 0x4F, 0xA2,
                                       0x9A, 0xB5, 0x76, 0xC3, 0xE3, 0xA2, 0x32, 0x6A};

std::mutex& deviceMutex() {
    static std::mutex mutex;
    return mutex;
}

/// Sets the version nibble and the RFC 4122 variant bits.
void stamp(UUIDBytes& bytes, std::uint8_t version) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
}

std::string randomIdentifier() {
    std::random_device device;
    UUIDBytes bytes;
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(device());
    }
    stamp(bytes, 4);
    return UUID(bytes).uuidString();
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::string machineIdFrom(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return trimmed(content);
}

}  // namespace

Device& Device::current() {
    // Never destroyed: a connection a host keeps in a variable destroyed at exit may still connect
    // then.
    static Device* const device = new Device("/etc/machine-id");
    return *device;
}

Device::Device(const std::string& machineIdPath) {
    const std::string machineId = machineIdFrom(machineIdPath);
    identifier_ = machineId.empty() ? randomIdentifier() : identifierForMachineId(machineId);
}

std::string Device::identifierForVendor() const {
    std::lock_guard lock(deviceMutex());
    return identifier_;
}

void Device::setIdentifierForVendor(std::string identifier) {
    std::lock_guard lock(deviceMutex());
    identifier_ = std::move(identifier);
}

std::string Device::identifierForMachineId(std::string_view machineId) {
    detail::keepOpenSSLUntilExit();
    std::string input(vendorNamespace.begin(), vendorNamespace.end());
    input.append(machineId);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length < 16) {
        // Without a digest there is no stable identifier; a random one still identifies this run.
        return randomIdentifier();
    }
    UUIDBytes bytes;
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    stamp(bytes, 5);
    return UUID(bytes).uuidString();
}

}  // namespace qvsdk
