// The MIPAS request bytes, the verdict test and the datagram checks.
#include "settings/mipas_request.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace quorvel {
namespace {

// Empty password, DHCP flag 1 and the three addresses that the validation tests expect DHCP to
// send. The exact-bytes test and two of the cases below share this form.
const MIPASSettings DHCP_NO_PASSWORD{"", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"};

// The size works out as 101 fixed bytes plus the field lengths: 36 for the UUID, 0 for the
// password and 11 for each of the three addresses give 101 + 36 + 0 + 33 = 170.
TEST(MIPASRequest, EmptyPasswordDhcpExampleIsExactly170Bytes) {
    const std::string request =
        build_mipas_request("00000000-0000-0000-0000-000000000000", DHCP_NO_PASSWORD);
    EXPECT_EQ(request,
              "M-SEARCH * HTTP/1.1\r\n"
              "HOST:239.255.255.250:1900\r\n"
              "ST:uuid:00000000-0000-0000-0000-000000000000\r\n"
              "MX:2\r\n"
              "MAN:\"ssdp:discover\"\r\n"
              "MIPAS:;1;192.168.2.1;255.255.0.0;192.168.1.1;\r\n"
              "\r\n");
    EXPECT_EQ(request.size(), 170u);
}

TEST(MIPASRequest, FieldsAreSentUnchangedAndTheLengthFollowsThem) {
    struct Case {
        const char* name;
        std::string uuid;
        MIPASSettings settings;
        std::string st_line;
        std::string mipas_line;
    };
    // Each field goes into the request exactly as given. A ';' inside the password is not quoted,
    // and multi-byte UTF-8 sequences pass through byte for byte.
    const Case cases[] = {
        {"empty uuid", "", DHCP_NO_PASSWORD,
         "ST:uuid:", "MIPAS:;1;192.168.2.1;255.255.0.0;192.168.1.1;"},
        {"fixed address, empty gateway sent as 0.0.0.0",
         "abc",
         {"secret", 0, "10.1.2.3", "255.255.255.0", "0.0.0.0"},
         "ST:uuid:abc",
         "MIPAS:secret;0;10.1.2.3;255.255.255.0;0.0.0.0;"},
        {"separator and non-ASCII in the password",
         "u-1",
         {"p;w\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E", 0, "10.0.0.7", "255.0.0.0", "10.0.0.1"},
         "ST:uuid:u-1",
         "MIPAS:p;w\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E;0;10.0.0.7;255.0.0.0;10.0.0.1;"},
        {"a uuid as the parser reads it, with a blank", " x", DHCP_NO_PASSWORD, "ST:uuid: x",
         "MIPAS:;1;192.168.2.1;255.255.0.0;192.168.1.1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = build_mipas_request(c.uuid, c.settings);
        // The start line, HOST, MX and MAN lines never change, so only the ST and MIPAS lines vary
        // from case to case.
        EXPECT_EQ(request, "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\n" + c.st_line +
                               "\r\nMX:2\r\nMAN:\"ssdp:discover\"\r\n" + c.mipas_line + "\r\n\r\n");
        // The 101 covers the fixed lines, "ST:uuid:", "MIPAS:", five semicolons, three CR LF pairs
        // and the one-character DHCP flag. The formula therefore holds only while that flag is a
        // single digit, as 0 and 1 are.
        EXPECT_EQ(request.size(), 101 + c.uuid.size() + c.settings.password.size() +
                                      c.settings.ip.size() + c.settings.netmask.size() +
                                      c.settings.gateway.size());
    }
}

// Every copy of the settings (the dialog's result, the queued task's) wipes
// the password when it goes. A password of up to 15 bytes lives inside the
// object itself, where nothing else would overwrite it.
TEST(MIPASSettings, WipesThePasswordWhenItGoes) {
    const std::string password = "hunter2;x";
    // Placement new into local storage keeps the object's bytes readable after the destructor has
    // run, which reading a deleted heap object would not allow.
    alignas(MIPASSettings) unsigned char storage[sizeof(MIPASSettings)];
    auto* settings = new (storage) MIPASSettings{password, 0, "10.0.0.7", "255.0.0.0", "10.0.0.1"};
    const char* held = settings->password.data();
    ASSERT_GE(held, reinterpret_cast<const char*>(storage));
    ASSERT_LT(held, reinterpret_cast<const char*>(storage + sizeof(storage)));
    ASSERT_EQ(std::string(held, password.size()), password);
    // The destructor is called by hand and nothing is freed, because `storage` lives on the stack.
    settings->~MIPASSettings();
    // `held` still points into `storage`, so these are the bytes the destructor left behind, and
    // every one must be zero.
    EXPECT_EQ(std::string(held, password.size()), std::string(password.size(), '\0'));
}

// "Accepted" counts only when the answer's UUID equals the target. "Rejected" counts whatever UUID
// came with it, even "Not provided". The word itself must match in case and spelling.
TEST(MIPASVerdict, AcceptedCountsOnlyForTheTargetRejectedFromAnyone) {
    struct Case {
        const char* uuid;
        const char* mipas;
        const char* target;
        bool verdict;
    };
    const Case cases[] = {
        {"dev-1", "Accepted", "dev-1", true},
        {"dev-2", "Accepted", "dev-1", false},
        {"Not provided", "Accepted", "dev-1", false},
        {"dev-2", "Rejected", "dev-1", true},
        {"Not provided", "Rejected", "dev-1", true},
        {"dev-1", "accepted", "dev-1", false},  // compared exactly
        {"dev-1", "REJECTED", "dev-1", false},
        {"dev-1", "Not provided", "dev-1", false},
        {"dev-1", "", "dev-1", false},
        {"", "Accepted", "", true},  // an empty target UUID is still a UUID
        {"Not provided", "Accepted", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uuid) + " / " + c.mipas + " / " + c.target);
        EXPECT_EQ(is_mipas_verdict(c.uuid, c.mipas, c.target), c.verdict);
    }
    // Each of the two verdict words maps to its own result code.
    EXPECT_EQ(mipas_verdict_result("Accepted"), RESULT_OK);
    EXPECT_EQ(mipas_verdict_result("Rejected"), RESULT_ERROR);
}

// The data must begin with exactly "NOTIFY * HTTP/1.1" and then end or go on with CR LF. A
// trailing blank, lower case or a bare LF each fails the check.
TEST(MIPASVerdict, OnlyAnExactNotifyStartLineIsANotify) {
    EXPECT_TRUE(is_notify_datagram("NOTIFY * HTTP/1.1\r\nMIPAS: Accepted\r\n\r\n"));
    EXPECT_TRUE(is_notify_datagram("NOTIFY * HTTP/1.1"));
    EXPECT_FALSE(is_notify_datagram("M-SEARCH * HTTP/1.1\r\nMIPAS:Rejected:;1;\r\n\r\n"));
    EXPECT_FALSE(is_notify_datagram("notify * HTTP/1.1\r\n"));
    EXPECT_FALSE(is_notify_datagram("NOTIFY * HTTP/1.1 \r\n"));
    EXPECT_FALSE(
        is_notify_datagram("NOTIFY * HTTP/1.1\nMIPAS: Accepted\n"));  // LF alone is no line end
    EXPECT_FALSE(is_notify_datagram(""));
}

}  // namespace
}  // namespace quorvel
