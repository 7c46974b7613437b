/*
 * Checks how Device derives its identifier for vendor. It is a version 5 UUID made from the
 * machine id read from a file, with surrounding white space ignored. When the file is absent or
 * blank, it is instead a random version 4 UUID kept for the object's life. MachineIdFile gives
 * each test a temporary file of its own. The shared current device reads the system's machine id
 * and takes an identifier set by the host.
 */
#include "qvsdk/platform/Device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace qvsdk {
namespace {

/// Upper-case UUID text of the given version with the RFC 4122 variant.
bool isUUID(const std::string& text, char version) {
    // The third group must start with the version digit and the fourth with 8, 9, A or B (variant
    // bits 10); every hex letter must be upper case.
    const std::regex form(std::string("[0-9A-F]{8}-[0-9A-F]{4}-") + version +
                          "[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    return std::regex_match(text, form);
}

/// A machine-id file of its own for one test.
class MachineIdFile {
public:
    // The file name joins the process id and the current test's name, so concurrent test processes
    // and different tests do not share a file.
    explicit MachineIdFile(const std::string& content)
        : path_(std::filesystem::path(::testing::TempDir()) /
                ("machine-id-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // The file is written in binary mode so the content lands byte for byte, with a trailing
        // "\n" untranslated.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~MachineIdFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(DeviceTest, IdentifierIsTheVersion5UUIDOfTheMachineIdUnderOurNamespace) {
    // Reference values made with an independent UUID implementation for the namespace
    // C1874918-0B62-4FA2-9AB5-76C3E3A2326A.
    struct Case {
        std::string machineId;
        std::string identifier;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", "16588498-4E4C-5786-81D3-F7AC16696EE4"},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", "280CAA6C-9A42-54D7-9777-AC65CE486389"},
    };
    for (const auto& c : cases) {
        // The expected identifiers are fixed values; the UUID form check alone would also pass for
        // a wrong hash.
        const std::string identifier = Device::identifierForMachineId(c.machineId);
        EXPECT_EQ(identifier, c.identifier) << c.machineId;
        EXPECT_TRUE(isUUID(identifier, '5')) << identifier;
    }
}

TEST(DeviceTest, DeviceReadsTheMachineIdWithoutSurroundingWhiteSpaceAndIsStable) {
    MachineIdFile file("0123456789abcdef0123456789abcdef\n");
    Device device(file.path());
    // The trailing newline is dropped, so this gives the same identifier as the first reference
    // case above.
    EXPECT_EQ(device.identifierForVendor(), "16588498-4E4C-5786-81D3-F7AC16696EE4");
    EXPECT_EQ(Device(file.path()).identifierForVendor(), device.identifierForVendor());
}

TEST(DeviceTest, WithoutAMachineIdTheIdentifierIsRandomButKeptForTheObjectsLife) {
    MachineIdFile blank(" \n");
    const std::string missing = blank.path() + "-missing";
    // A path that does not exist and a file holding only white space both count as having no
    // machine id.
    for (const std::string& path : {missing, blank.path()}) {
        Device device(path);
        const std::string identifier = device.identifierForVendor();
        EXPECT_TRUE(isUUID(identifier, '4')) << path << ": " << identifier;
        EXPECT_EQ(device.identifierForVendor(), identifier);
        // A second object on the same path draws a new random UUID, so the random value is kept
        // per object only.
        EXPECT_NE(Device(path).identifierForVendor(), identifier) << path;
    }
}

TEST(DeviceTest, CurrentDeviceUsesTheSystemMachineIdAndTheHostMayReplaceIt) {
    auto& device = Device::current();
    const std::string original = device.identifierForVendor();
    std::ifstream machineId("/etc/machine-id");
    std::string content;
    // getline drops the newline. An unreadable or empty file means the current device fell back to
    // a random UUID.
    if (machineId && std::getline(machineId, content) && !content.empty()) {
        EXPECT_EQ(original, Device::identifierForMachineId(content));
    } else {
        EXPECT_TRUE(isUUID(original, '4')) << original;
    }

    device.setIdentifierForVendor("host-chosen id");
    EXPECT_EQ(Device::current().identifierForVendor(), "host-chosen id");
    // The original identifier is put back, because the current device is shared by later tests.
    device.setIdentifierForVendor(original);
    EXPECT_EQ(Device::current().identifierForVendor(), original);
}

}  // namespace
}  // namespace qvsdk
