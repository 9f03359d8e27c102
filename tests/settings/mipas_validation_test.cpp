// The settings form checks, without a window.
#include <gtest/gtest.h>

#include "settings/mipas_dialog.h"

namespace quorvel {
namespace {

// Warnings are compared as whole strings, so each text here must match the dialog's own text
// character for character, "\n" included.
const std::string IP_FORMAT =
    "IP address format is incorrect.\nRequired format: #.#.#.#, where # stands for a number from 0 "
    "to 255.\nExample: 192.168.1.1.";
const std::string FORBIDDEN =
    "IP address is from one of the forbidden not-routed ranges: 0.0.0.0/8 or 127.0.0.0/8 or "
    "224.0.0.0/4 (reserved for multicast) - it won't be applied since it will cause the lost of "
    "the "
    "server.";
const std::string MASK_FORMAT =
    "Network mask format is incorrect.\nMost likely you need Network Mask 255.255.0.0 or "
    "255.255.255.0.\nIf these aren't the mask you need, check possible network mask values on the "
    "Internet and insert it in the format of #.#.#.#.";
const std::string GATEWAY_FORMAT =
    "Gateway address format is incorrect.\nRequired format: #.#.#.#, where # stands for a number "
    "from 0 to 255.\nExample: 192.168.1.1.";
const std::string MISSING =
    "\nPlease insert an IP address and a Network Mask or choose the DHCP mode for the network "
    "configuration.";

// A fixed-address form (DHCP flag 0) with a password well under the limit, so that only the
// addresses decide the outcome. The gateway defaults to empty.
MIPASSettings fixed(std::string ip, std::string mask, std::string gateway = "") {
    return MIPASSettings{"pw", 0, std::move(ip), std::move(mask), std::move(gateway)};
}

// Used only to print why a form that should pass was refused.
std::string warning_text(const MIPASSettings& form) {
    const auto outcome = MIPASDialog::validate_form(form);
    const auto* warning = std::get_if<FormWarning>(&outcome);
    return warning ? warning->text : std::string("<accepted>");
}

TEST(MIPASValidation, FormsThatAreRefusedShowTheirWarningsInOrder) {
    struct Case {
        const char* name;
        MIPASSettings form;
        FormWarning warning;
    };
    const Case cases[] = {
        {"nothing typed", fixed("", ""), {"Warning", MISSING}},
        {"no mask", fixed("10.0.0.5", ""), {"Warning", MISSING}},
        {"no address", fixed("", "255.255.0.0"), {"Warning", MISSING}},
        {"forbidden range", fixed("127.0.0.5", "255.255.255.0"), {"Warning", FORBIDDEN}},
        {"address and mask wrong, no forbidden-range test",
         fixed("300.1.1.1", "255.255.255.255"),
         {"Warning", IP_FORMAT + "\n\n" + MASK_FORMAT}},
        {"all four wrong at once",
         fixed("1.2.3", "1.1.1.1", "x"),
         {"Warning", IP_FORMAT + "\n\n" + MASK_FORMAT + "\n\n" + GATEWAY_FORMAT}},
        {"forbidden and gateway",
         fixed("0.1.2.3", "255.0.0.0", "10.0.0.256"),
         {"Warning", FORBIDDEN + "\n\n" + GATEWAY_FORMAT}},
        {"21 characters",
         {std::string(21, 'a'), 1, "", "", ""},
         {"Password is too long",
          "\nThe length of the password of this device can be 20 symbols or less."}},
        {"21 two-byte characters, checked before the addresses",
         {[] {
              // Twenty-one two-byte UTF-8 sequences make 42 bytes but 21 characters. With DHCP off
              // and empty addresses, the single warning shows that the length check ends
              // validation before the missing-field check.
              std::string s;
              for (int i = 0; i < 21; ++i) s += "\xC3\xA4";
              return s;
          }(),
          0, "", "", ""},
         {"Password is too long",
          "\nThe length of the password of this device can be 20 symbols or less."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = MIPASDialog::validate_form(c.form);
        ASSERT_TRUE(std::holds_alternative<FormWarning>(outcome));
        EXPECT_EQ(std::get<FormWarning>(outcome), c.warning);
    }
}

TEST(MIPASValidation, AcceptedFormsGiveTheSettingsToSend) {
    struct Case {
        const char* name;
        MIPASSettings form;
        MIPASSettings sent;
    };
    // Twenty characters of four bytes each (80 bytes) are accepted, so the 20-symbol limit counts
    // characters, not bytes.
    std::string twenty_wide;  // 20 characters, 80 bytes
    for (int i = 0; i < 20; ++i) twenty_wide += "\xF0\x9D\x84\x9E";
    const Case cases[] = {
        {"DHCP with untouched entries",
         {"", 1, "", "", ""},
         {"", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"}},
        {"DHCP ignores whatever the entries hold",
         {"p;w", 1, "nonsense", "0", "x"},
         {"p;w", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"}},
        {"empty gateway goes as 0.0.0.0", fixed("10.0.0.5", "255.255.255.0"),
         fixed("10.0.0.5", "255.255.255.0", "0.0.0.0")},
        {"gateway kept", fixed("10.0.0.5", "255.255.255.0", "10.0.0.1"),
         fixed("10.0.0.5", "255.255.255.0", "10.0.0.1")},
        {"gateway may be in a forbidden range", fixed("10.0.0.5", "255.0.0.0", "127.0.0.1"),
         fixed("10.0.0.5", "255.0.0.0", "127.0.0.1")},
        {"20 characters of 4 bytes",
         {twenty_wide, 0, "10.0.0.5", "255.0.0.0", ""},
         {twenty_wide, 0, "10.0.0.5", "255.0.0.0", "0.0.0.0"}},
        {"password of exactly 20",
         {std::string(20, ';'), 1, "", "", ""},
         {std::string(20, ';'), 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = MIPASDialog::validate_form(c.form);
        ASSERT_TRUE(std::holds_alternative<MIPASSettings>(outcome)) << warning_text(c.form);
        EXPECT_EQ(std::get<MIPASSettings>(outcome), c.sent);
    }
}

// The address format is four decimal octets from 0 to 255, with no leading zeros (hence "001") and
// no blank or newline at either end. The forbidden ranges cover a first octet of 0 or 127, or from
// 224 to 239. Both 223 and 240 stay allowed.
TEST(MIPASValidation, AddressPatterns) {
    struct Case {
        const char* address;
        bool format_ok;
        bool forbidden;
    };
    const Case cases[] = {
        {"192.168.1.1", true, false},
        {"240.0.0.1", true, false},
        {"255.255.255.255", true, false},
        {"0.0.0.0", true, true},
        {"127.0.0.5", true, true},
        {"224.0.0.1", true, true},
        {"239.255.255.250", true, true},
        {"223.1.1.1", true, false},
        {"1.127.0.0", true, false},
        {"192.168.001.1", false, false},
        {" 192.168.1.1", false, false},
        {"192.168.1.1 ", false, false},
        {"192.168.1.1\n", false, false},
        {"256.1.1.1", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"1.2.3.4.", false, false},
        {"1234", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // check_format returns true when the text fails the pattern, so a well-formed address
        // expects false.
        EXPECT_EQ(MIPASDialog::check_format(c.address, MIPASDialog::IP_ADDRESS_RE), !c.format_ok);
        if (c.format_ok) {
            // A forbidden address matches the range pattern, so check_format returns false for it
            // and the negation gives true.
            EXPECT_EQ(
                !MIPASDialog::check_format(c.address, MIPASDialog::FORBIDDEN_IP_ADDRESS_RANGES_RE),
                c.forbidden);
        }
    }
}

TEST(MIPASValidation, MaskPattern) {
    const char* accepted[] = {"255.255.254.0", "255.255.255.0",  "255.255.255.000", "0.0.0.0",
                              "255.255.0.00",  "255.255.0.0",    "255.255.255.252", "128.0.0.0",
                              "255.128.0.0",   "255.255.255.128"};
    const char* rejected[] = {"255.255.255.254", "255.255.255.255", "255.255.128.00",
                              "255.0.255.0",     "255.255.0.255",   " 255.255.0.0",
                              "255.255.0.0 ",    "255.255.0",       "254.255.0.0"};
    for (const char* mask : accepted)
        EXPECT_FALSE(MIPASDialog::check_format(mask, MIPASDialog::NET_MASK_RE)) << mask;
    for (const char* mask : rejected)
        EXPECT_TRUE(MIPASDialog::check_format(mask, MIPASDialog::NET_MASK_RE)) << mask;
}

TEST(MIPASValidation, CheckFormatMatchesFromTheStartOnly) {
    // The forbidden-range pattern tests the first octet; nothing after it matters.
    EXPECT_FALSE(
        MIPASDialog::check_format("127.anything", MIPASDialog::FORBIDDEN_IP_ADDRESS_RANGES_RE));
    EXPECT_TRUE(
        MIPASDialog::check_format("1.127.0.0", MIPASDialog::FORBIDDEN_IP_ADDRESS_RANGES_RE));
    EXPECT_TRUE(MIPASDialog::check_format("10.0.0.1", std::regex("0\\.")));
}

TEST(MIPASValidation, PasswordLengthCountsCharactersNotBytes) {
    EXPECT_EQ(MIPASDialog::character_count(""), 0u);
    EXPECT_EQ(MIPASDialog::character_count("abc"), 3u);
    // Nine bytes made of a 2-, a 3- and a 4-byte UTF-8 sequence count as 3 characters.
    EXPECT_EQ(MIPASDialog::character_count("\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E"), 3u);
}

}  // namespace
}  // namespace quorvel
