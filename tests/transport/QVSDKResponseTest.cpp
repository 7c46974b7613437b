/*
 * Checks how QVSDKResponse::create turns a parsed reply tree into typed fields: the Response and
 * Processing flags, parameters, item lists, the notification, and an error built from Result,
 * ErrorCode and ErrorString. Most cases are WalkRow entries made from short XML snippets with
 * command() and tree(). One parameterized test compares every accessor of each row against its
 * Fields record. Further suites cover which Result texts count as success, the default object and
 * its logging, replies inside EncryptedCommand that are decrypted through the request's connection
 * cipher, and the queries that pick items by Type, including the rule for a leading endpoint
 * folder.
 */
#include "qvsdk/transport/QVSDKResponse.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qvsdk {
namespace {

using test::LogCapture;
using Node = QVSDKResponse::Node;
using NodeList = QVSDKResponse::NodeList;
using Parameters = QVSDKResponse::Parameters;

// Parses XML into the json tree that the response reads. If parsing fails, the test gets a
// non-fatal failure that names the XML, and an empty object is returned so the row's other checks
// still run and report.
nlohmann::json tree(const std::string& xml) {
    auto parsed = TQXMLParser::dictionaryForXMLString(xml);
    EXPECT_TRUE(parsed.has_value()) << xml;
    return parsed.value_or(nlohmann::json::object());
}

/// `<Communication><Command>` + inner + `</Command></Communication>`.
std::string command(const std::string& inner) { return "<Communication><Command>" + inner + "</Command></Communication>"; }

// The default argument is evaluated at each call, so every call without a request gets a fresh
// one.
std::shared_ptr<QVSDKResponse> responseTo(const std::string& xml,
                                          const std::shared_ptr<QVSDKRequest>& request = QVSDKRequest::create()) {
    return QVSDKResponse::create(request, tree(xml));
}

/// The attribute `name` of every node of a list, in order.
std::vector<std::string> attributes(const std::optional<NodeList>& nodes, const std::string& name) {
    // A missing list gives an empty vector, so this helper cannot tell none from empty; ids()
    // checks for none before calling it.
    std::vector<std::string> values;
    if (nodes) {
        for (const auto& node : *nodes) {
            // A node without the attribute shows as "?" instead of being skipped, so list lengths
            // and positions stay comparable.
            values.push_back(node.value(name, std::string("?")));
        }
    }
    return values;
}

// --- the walk, as a table of replies ------------------------------------------------------------

struct Fields {
    // Every member defaults to false or none, so a row that passes {} expects no flags, no fields
    // and no error.
    bool isResponse = false;
    bool isProcessing = false;
    // Maps each Param Name to its Value. None differs from an empty map: OutputParamsWithoutParam
    // expects none, while OnlyParamWithoutName expects an empty map.
    std::optional<Parameters> parameters = std::nullopt;
    /// The "Id" attribute of each node of the list; none: the list is none.
    std::optional<std::vector<std::string>> subItems = std::nullopt;
    // Id of each OEHeaderGroup node.
    std::optional<std::vector<std::string>> outputsAndEvents = std::nullopt;
    // Id of each Item under Items.
    std::optional<std::vector<std::string>> responseItems = std::nullopt;
    /// The "Id" attribute of the node; none: the field is none.
    std::optional<std::string> items = std::nullopt;
    // Id of the single notification group, set only in the LiveMessage cases below.
    std::optional<std::string> notification = std::nullopt;
    // Only presence is compared for sequences and exports, not their content.
    bool sequences = false;
    bool exports = false;
    /// Code and description of the error; none: no error.
    std::optional<std::pair<std::int64_t, std::string>> error = std::nullopt;
};

// One reply case: the label names the test instance, the XML is parsed per run, and expected holds
// every field the walk should produce.
struct WalkRow {
    std::string label;
    std::string xml;
    Fields expected;
};

// Lets gtest print a failing row by its label instead of dumping the struct's bytes.
void PrintTo(const WalkRow& row, std::ostream* out) { *out << row.label; }

// Keeps none distinct from an empty list before mapping the nodes to their Id attributes.
std::optional<std::vector<std::string>> ids(const std::optional<NodeList>& nodes) {
    if (!nodes) {
        return std::nullopt;
    }
    return attributes(nodes, "Id");
}

// Same as ids() for a single node; a node without Id gives "?".
std::optional<std::string> id(const std::optional<Node>& node) {
    if (!node) {
        return std::nullopt;
    }
    return node->value("Id", std::string("?"));
}

// The only Result text the table treats as success; the ResultText cases also accept it with
// certain blanks removed.
const std::string kOk = "<Result>OK</Result>";

// Builds the table for ReplyWalkTest. Rows are independent, so their order matters only for how
// tests are listed.
std::vector<WalkRow> walkRows() {
    using Ids = std::vector<std::string>;
    std::vector<WalkRow> rows;
    // Identity: it only marks rows that expect fields and no error, in the same way as rows that
    // pass {}.
    auto ok = [](Fields fields) {
        return fields;
    };
    // Sets the expected error on top of any other fields. A code of -1 with an empty description
    // is what rows expect when no usable ErrorCode or ErrorString is present.
    auto failed = [](std::int64_t code, std::string description, Fields fields = {}) {
        fields.error = std::make_pair(code, std::move(description));
        return fields;
    };

    // The first four rows stop the walk before any field is set: the root is not Communication,
    // Command is missing, or Command is repeated. Even though Result is Bad, no error is expected.
    rows.push_back({"NoCommunication", "<Other><Command><Name>X</Name><Result>Bad</Result></Command></Other>", {}});
    rows.push_back({"CommunicationWithoutCommand", "<Communication><Other>1</Other></Communication>", {}});
    rows.push_back({"RepeatedCommand",
                    "<Communication><Command><Result>Bad</Result></Command><Command><Result>Bad</Result></Command>"
                    "</Communication>",
                    {}});
    // An empty Name ends the walk: there is no error despite Result Bad, and no parameters despite
    // the OutputParams.
    rows.push_back({"EmptyNameEndsTheWalk",
                    command("<Name></Name><Type>Response</Type><Result>Bad</Result>"
                            "<OutputParams><Param Name=\"A\" Value=\"1\" /></OutputParams>"),
                    {}});
    // Type is compared exactly: Response sets isResponse and Processing sets isProcessing.
    rows.push_back({"ResponseOk", command("<Name>GetAlarms</Name><Type>Response</Type>" + kOk), ok({.isResponse = true})});
    rows.push_back({"ProcessingOk", command("<Name>GetAlarms</Name><Type>Processing</Type>" + kOk),
                    ok({.isProcessing = true})});
    // A non-OK result while processing still gives an error, and the Processing flag is kept.
    rows.push_back({"ProcessingFailed", command("<Name>GetAlarms</Name><Type>Processing</Type><Result>Busy</Result>"),
                    failed(-1, "", {.isProcessing = true})});
    // Type matching is case-sensitive, so "response" sets neither flag.
    rows.push_back({"TypeInOtherCase", command("<Name>GetAlarms</Name><Type>response</Type>" + kOk), {}});
    // A repeated Type counts as absent; with Result OK there is no error either.
    rows.push_back({"RepeatedType", command("<Type>Response</Type><Type>Response</Type>" + kOk), {}});
    // A missing Name is not the same as an empty one: the walk goes on, so Response is flagged and
    // Result Bad gives an error.
    rows.push_back({"NoNameTheWalkGoesOn", command("<Type>Response</Type><Result>Bad</Result>"),
                    failed(-1, "", {.isResponse = true})});

    // Each Param with a Name becomes one entry of parameters.
    rows.push_back({"OneParam", command(kOk + "<OutputParams><Param Name=\"Timeout\" Value=\"30\" /></OutputParams>"),
                    ok({.parameters = Parameters{{"Timeout", "30"}}})});
    // Worked example: A=1 is added, B without Value gives "", the Param without Name is skipped,
    // and the later A=2 overwrites A. The result is {A: "2", B: ""}.
    rows.push_back({"RepeatedParamNameKeepsTheLast",
                    command(kOk + "<OutputParams><Param Name=\"A\" Value=\"1\" /><Param Name=\"B\" />"
                                  "<Param Value=\"orphan\" /><Param Name=\"A\" Value=\"2\" /></OutputParams>"),
                    ok({.parameters = Parameters{{"A", "2"}, {"B", ""}}})});
    // OutputParams without any Param gives no parameters at all, not an empty map.
    rows.push_back({"OutputParamsWithoutParam", command(kOk + "<OutputParams></OutputParams>"), {}});
    // A Param exists but none has a Name, so parameters is present and empty.
    rows.push_back({"OnlyParamWithoutName", command(kOk + "<OutputParams><Param Value=\"x\" /></OutputParams>"),
                    ok({.parameters = Parameters{}})});

    // SubItems lists its Item children in reply order.
    rows.push_back({"OneSubItem", command(kOk + "<SubItems><Item Id=\"s1\" /></SubItems>"),
                    ok({.subItems = Ids{"s1"}})});
    rows.push_back({"ThreeSubItems", command(kOk + "<SubItems><Item Id=\"s1\" /><Item Id=\"s2\" /><Item Id=\"s3\" />"
                                                  "</SubItems>"),
                    ok({.subItems = Ids{"s1", "s2", "s3"}})});
    // SubItems without Item gives none.
    rows.push_back({"SubItemsWithoutItem", command(kOk + "<SubItems></SubItems>"), {}});
    // Sequences and Exports count as present when their element appears once.
    rows.push_back({"SequencesAndExports", command(kOk + "<Sequences><S /></Sequences><Exports><E /></Exports>"),
                    ok({.sequences = true, .exports = true})});
    // A repeated element is treated as absent, in the same way as a repeated Command or Type.
    rows.push_back({"RepeatedSequencesCountAsAbsent", command(kOk + "<Sequences /><Sequences />"), {}});

    // The Type attribute of an Item does not filter responseItems; every Item is kept.
    rows.push_back({"OneItem", command(kOk + "<Items><Item Id=\"i1\" Type=\"Camera\" /></Items>"),
                    ok({.responseItems = Ids{"i1"}})});
    rows.push_back({"ThreeItemsInOrder",
                    command(kOk + "<Items><Item Id=\"i1\" /><Item Id=\"i2\" /><Item Id=\"i3\" /></Items>"),
                    ok({.responseItems = Ids{"i1", "i2", "i3"}})});
    rows.push_back({"ItemsWithoutItem", command(kOk + "<Items></Items>"), {}});
    // For GetAllViewsAndCameras, items() takes the first Item (v1), while responseItems still
    // holds both.
    rows.push_back({"GetAllViewsAndCamerasTakesTheFirstItem",
                    command("<Name>GetAllViewsAndCameras</Name>" + kOk +
                            "<Items><Item Id=\"v1\" /><Item Id=\"v2\" /></Items>"),
                    ok({.responseItems = Ids{"v1", "v2"}, .items = "v1"})});
    // Without Items, GetAllViewsAndCameras leaves items() as none.
    rows.push_back({"GetAllViewsAndCamerasWithoutItems", command("<Name>GetAllViewsAndCameras</Name>" + kOk), {}});
    // GetPermittedUsers still leaves users() as none, which the walk test checks for every row.
    rows.push_back({"GetPermittedUsersFillsNoUsers",
                    command("<Name>GetPermittedUsers</Name>" + kOk + "<Items><Item Id=\"u1\" Type=\"User\" /></Items>"),
                    ok({.responseItems = Ids{"u1"}})});

    // A LiveMessage with exactly one OEHeaderGroup whose Type is Notification sets notification to
    // that group.
    rows.push_back({"LiveMessageNotification",
                    command("<Name>LiveMessage</Name>" + kOk + "<OEHeaderGroup Id=\"n1\" Type=\"Notification\" />"),
                    ok({.outputsAndEvents = Ids{"n1"}, .notification = "n1"})});
    // With two notification groups, notification stays none while both remain in outputsAndEvents.
    rows.push_back({"LiveMessageTwoGroupsNoNotification",
                    command("<Name>LiveMessage</Name>" + kOk +
                            "<OEHeaderGroup Id=\"n1\" Type=\"Notification\" /><OEHeaderGroup Id=\"n2\" "
                            "Type=\"Notification\" />"),
                    ok({.outputsAndEvents = Ids{"n1", "n2"}})});
    // A group without a Type attribute is no notification.
    rows.push_back({"LiveMessageGroupWithoutType",
                    command("<Name>LiveMessage</Name>" + kOk + "<OEHeaderGroup Id=\"n1\" />"),
                    ok({.outputsAndEvents = Ids{"n1"}})});
    // A notification group under another command name fills only outputsAndEvents.
    rows.push_back({"NotificationGroupOfAnotherCommand",
                    command("<Name>GetOutputsAndEvents</Name>" + kOk +
                            "<OEHeaderGroup Id=\"n1\" Type=\"Notification\" />"),
                    ok({.outputsAndEvents = Ids{"n1"}})});

    // Any Result other than exactly OK fails with code -1 and an empty description: wrong case,
    // extra characters, empty, missing, or repeated.
    for (const auto& [label, result] : std::vector<std::pair<std::string, std::string>>{
             {"ResultInLowerCase", "<Result>ok</Result>"},
             {"ResultWithFullStop", "<Result>OK.</Result>"},
             {"ResultEmpty", "<Result></Result>"},
             {"NoResult", ""},
             {"RepeatedResult", "<Result>OK</Result><Result>OK</Result>"},
         }) {
        // command() with an empty string still gives a Command with no children, which is the
        // NoResult case.
        rows.push_back({label, command(result), failed(-1, "")});
    }
    // ErrorCode and ErrorString are ignored when Result is OK, so no error is made.
    rows.push_back({"ResultOkWithErrorElements",
                    command("<Result>OK</Result><ErrorCode>12</ErrorCode><ErrorString>x</ErrorString>"), {}});
    // A failed Result takes its code and description from the ErrorCode and ErrorString elements.
    rows.push_back({"ServerErrorWithCodeAndText",
                    command("<Result>Failed</Result><ErrorCode>12</ErrorCode><ErrorString>Unknown id</ErrorString>"),
                    failed(12, "Unknown id")});
    // ErrorCode must be a whole signed decimal that fits int64_t; otherwise the code is -1 while
    // the description is still read. For example, "9223372036854775808" is one above INT64_MAX and
    // so gives -1.
    for (const auto& [label, code, expected] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"NegativeCode", "-25", -25},
             {"PlusSign", "+7", 7},
             {"LargestCode", "9223372036854775807", INT64_MAX},
             {"SmallestCode", "-9223372036854775808", INT64_MIN},
             {"CodeTooLarge", "9223372036854775808", -1},
             {"LetterAfterTheDigits", "12a", -1},
             {"BlankBetweenSignAndDigits", "- 12", -1},
             {"HexadecimalCode", "0x1F", -1},
             {"SignAlone", "-", -1},
             {"EmptyCode", "", -1},
         }) {
        // The label prefix keeps these generated names apart from the other rows; gtest rejects
        // duplicate instance names.
        rows.push_back({"ErrorCode" + label,
                        command("<Result>Failed</Result><ErrorCode>" + code + "</ErrorCode><ErrorString>t</ErrorString>"),
                        failed(expected, "t")});
    }
    // Attributes share the key space of child elements in the tree, but are never elements.
    rows.push_back({"NameAttributeOfCommandIsNoName",
                    "<Communication><Command Name=\"LiveMessage\"><Result>Failed</Result><ErrorCode>5</ErrorCode>"
                    "<OEHeaderGroup Id=\"n1\" Type=\"Notification\" /></Command></Communication>",
                    failed(5, "", {.outputsAndEvents = Ids{"n1"}})});
    // Only elements count: the Type attribute Response and the ErrorCode attribute 1 are ignored,
    // so the Processing element sets the flag and the code is 7.
    rows.push_back({"AttributeBesideItsNamesakeElement",
                    "<Communication><Command ErrorCode=\"1\" Type=\"Response\"><Type>Processing</Type>"
                    "<Result>Failed</Result><ErrorCode>7</ErrorCode></Command></Communication>",
                    failed(7, "", {.isProcessing = true})});
    // Attributes named like the Sequences, Exports, OEHeaderGroup and Items elements yield none of
    // those fields.
    rows.push_back({"SequencesExportsAndGroupsFromAttributesAreNone",
                    "<Communication><Command Sequences=\"s\" Exports=\"e\" OEHeaderGroup=\"g\" Items=\"i\">"
                    "<Result>OK</Result></Command></Communication>",
                    {}});
    // The Item attributes on Items and SubItems are ignored; only the child Item elements are
    // listed.
    rows.push_back({"ItemAttributeOfItemsIsNoItem",
                    command(kOk + "<Items Item=\"x\"><Item Id=\"i1\" /></Items>"
                                  "<SubItems Item=\"y\"><Item Id=\"s1\" /></SubItems>"),
                    ok({.subItems = Ids{"s1"}, .responseItems = Ids{"i1"}})});

    // A failed result does not stop the walk: flags, parameters, responseItems and items are
    // filled as they are on success.
    rows.push_back({"FieldsAreFilledAlsoOnFailure",
                    command("<Name>GetAllViewsAndCameras</Name><Type>Response</Type><Result>Failed</Result>"
                            "<OutputParams><Param Name=\"A\" Value=\"1\" /></OutputParams>"
                            "<Items><Item Id=\"v1\" /></Items>"),
                    failed(-1, "",
                           {.isResponse = true,
                            .parameters = Parameters{{"A", "1"}},
                            .responseItems = Ids{"v1"},
                            .items = "v1"})});
    return rows;
}

// Runs one FieldsFollowTheReply instance per WalkRow.
class ReplyWalkTest : public ::testing::TestWithParam<WalkRow> {};

// Compares every accessor with the row's expectation, so a row also checks that unlisted fields
// stay at their defaults.
TEST_P(ReplyWalkTest, FieldsFollowTheReply) {
    const WalkRow& row = GetParam();
    auto request = QVSDKRequest::create();
    const auto parsed = tree(row.xml);
    // The parsed tree is kept so that response() can be compared with exactly what was passed in.
    auto response = QVSDKResponse::create(request, parsed);
    const Fields& expected = row.expected;

    // The response keeps the same request pointer and the tree unchanged, whatever the walk found.
    EXPECT_EQ(response->request(), request);
    EXPECT_EQ(response->response(), parsed);
    EXPECT_EQ(response->isResponse(), expected.isResponse);
    EXPECT_EQ(response->isProcessing(), expected.isProcessing);
    EXPECT_EQ(response->parameters(), expected.parameters);
    EXPECT_EQ(ids(response->subItems()), expected.subItems);
    EXPECT_EQ(ids(response->outputsAndEvents()), expected.outputsAndEvents);
    EXPECT_EQ(ids(response->responseItems()), expected.responseItems);
    EXPECT_EQ(id(response->items()), expected.items);
    EXPECT_EQ(id(response->notification()), expected.notification);
    EXPECT_EQ(response->sequences().has_value(), expected.sequences);
    EXPECT_EQ(response->exports().has_value(), expected.exports);
    // No reply in the table fills users, not even the GetPermittedUsers row.
    EXPECT_FALSE(response->users().has_value());
    if (expected.error) {
        ASSERT_TRUE(response->error().has_value());
        // Each error from the walk uses this fixed domain and has no underlying error.
        EXPECT_EQ(response->error()->domain(), "QVSDKResponseErrorDomain");
        EXPECT_EQ(response->error()->code(), expected.error->first);
        EXPECT_EQ(response->error()->localizedDescription(), expected.error->second);
        EXPECT_EQ(response->error()->underlyingError(), nullptr);
    } else {
        // gtest builds the streamed message only when the expectation fails, that is when an error
        // exists, so dereferencing it there is valid.
        EXPECT_FALSE(response->error().has_value()) << response->error()->debugDescription();
    }
}

// Instances are named by their labels, which must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyWalkTest, ::testing::ValuesIn(walkRows()),
                         [](const auto& info) { return info.param.label; });

/// The result text as the tree holds it (the tree parser trims the text of its own; a tree made
/// otherwise may hold any text).
class ResultTextTest : public ::testing::TestWithParam<std::pair<std::string, bool>> {};

// Builds the tree by hand, with the element text under "value", so the Result text reaches the
// response without passing through the parser.
TEST_P(ResultTextTest, OnlyOkCountsAsSuccessAfterLineFeedsAndBlanksAreRemoved) {
    const auto& [result, succeeds] = GetParam();
    const Node reply = {{"Communication", {{"Command", {{"Result", {{"value", result}}}}}}}};
    auto response = QVSDKResponse::create(QVSDKRequest::create(), reply);
    // Success is read as the absence of an error.
    EXPECT_EQ(!response->error().has_value(), succeeds);
}

// Blanks, tabs and line feeds are removed wherever they occur, as are the listed space separators.
// Carriage return, vertical tab, a blank inside the word, and a wrong case still fail, as does an
// empty text.
INSTANTIATE_TEST_SUITE_P(Texts, ResultTextTest,
                         ::testing::Values(std::pair<std::string, bool>{"OK", true}, std::pair{" \tOK\t ", true},
                                           std::pair{"O\nK", true}, std::pair{"\nOK\n\n", true},
                                           std::pair{"\t O\nK \n", true},
                                           // no-break space, en quad, ideographic space (category Zs)
                                           std::pair{"\xC2\xA0OK\xE2\x80\x80\xE3\x80\x80", true},
                                           std::pair{"ok", false}, std::pair{"OK.", false}, std::pair{"O K", false},
                                           std::pair{"OK\r", false}, std::pair{"\vOK", false},
                                           // zero-width space is no space separator
                                           std::pair{"OK\xE2\x80\x8B", false}, std::pair{"", false}));

// A response created without arguments has no request and no tree, and every flag and optional
// field is empty.
TEST(ReplyObjectTest, NewResponseHasEveryFieldAtItsDefault) {
    auto response = QVSDKResponse::create();
    EXPECT_EQ(response->request(), nullptr);
    EXPECT_FALSE(response->response().has_value());
    EXPECT_FALSE(response->isResponse() || response->isProcessing());
    EXPECT_FALSE(response->items() || response->parameters() || response->subItems() || response->sequences() ||
                 response->exports() || response->notification() || response->outputsAndEvents() ||
                 response->users() || response->error() || response->responseItems());
}

// LogCapture collects log lines during its lifetime. Creating one response should give exactly one
// Info line from create() that holds the tree serialized as JSON.
TEST(ReplyObjectTest, TheTreeIsLoggedOnceAtInfo) {
    LogCapture captured;
    responseTo(command("<Name>GetAlarms</Name>" + kOk));
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u) << captured.text();
    EXPECT_NE(lines[0].find("[Info]"), std::string::npos);
    EXPECT_NE(lines[0].find("] create() > "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"({"Communication":{"Command":)"), std::string::npos) << lines[0];
}

// --- encrypted replies -------------------------------------------------------------------------

class EncryptedReplyTest : public ::testing::Test {
protected:
    // The connection holds the client cipher. Each side derives its secret key from the other's
    // public key, so text the server encrypts can be decrypted through the connection.
    void SetUp() override {
        connection->setDhe(client);
        client->generateSecretKeyFromString(server->publicKeyEncoded());
        server->generateSecretKeyFromString(client->publicKeyEncoded());
    }
    // Stops the connection's sessions after each test.
    void TearDown() override { connection->stopAllSessions(); }

    // Wraps server ciphertext as a reply; value() throws if encryption gives no result, which ends
    // the test.
    std::string encrypted(const std::string& clearText) const {
        return "<Communication><EncryptedCommand>" + server->encrypt(clearText).value() +
               "</EncryptedCommand></Communication>";
    }

    std::shared_ptr<QVSDKConnection> connection = QVSDKConnection::create();
    std::shared_ptr<DHEncryption> client = DHEncryption::create();
    std::shared_ptr<DHEncryption> server = DHEncryption::create();
    // The request carries the connection, which is the only route by which the response reaches
    // the cipher.
    std::shared_ptr<QVSDKRequest> request = QVSDKRequest::create(connection);
};

// A full failed Command with non-ASCII bytes in the error text and a parameter value. It checks
// that the decryption path hands on the same bytes as the clear path.
const std::string kClearCommand =
    "<Command><Name>LiveMessage</Name><Type>Response</Type><Result>Gescheitert</Result><ErrorCode>-4</ErrorCode>"
    "<ErrorString>Zugriff verweigert: \xC3\xA4\xE2\x82\xAC</ErrorString>"
    "<OutputParams><Param Name=\"Stufe\" Value=\"gr\xC3\xBCn\" /></OutputParams>"
    "<OEHeaderGroup Id=\"n1\" Type=\"Notification\" /><Items><Item Id=\"i1\" /></Items></Command>";

// Decrypts the command and compares each field with the same Command sent in clear.
TEST_F(EncryptedReplyTest, DecryptedCommandGivesTheFieldsOfTheClearReply) {
    const auto outer = tree(encrypted(kClearCommand));
    auto viaCipher = QVSDKResponse::create(request, outer);
    auto clear = responseTo("<Communication>" + kClearCommand + "</Communication>");

    // response() still holds the outer tree with the ciphertext, not the decrypted command.
    EXPECT_EQ(viaCipher->response(), outer);
    EXPECT_TRUE(viaCipher->isResponse());
    EXPECT_EQ(viaCipher->parameters(), clear->parameters());
    EXPECT_EQ(viaCipher->parameters(), (Parameters{{"Stufe", "gr\xC3\xBCn"}}));
    EXPECT_EQ(viaCipher->outputsAndEvents(), clear->outputsAndEvents());
    EXPECT_EQ(viaCipher->notification(), clear->notification());
    EXPECT_TRUE(viaCipher->notification().has_value());
    EXPECT_EQ(viaCipher->responseItems(), clear->responseItems());
    ASSERT_TRUE(viaCipher->error().has_value());
    EXPECT_EQ(*viaCipher->error(), *clear->error());
    EXPECT_EQ(viaCipher->error()->code(), -4);
    EXPECT_EQ(viaCipher->error()->localizedDescription(), "Zugriff verweigert: \xC3\xA4\xE2\x82\xAC");
}

// When both elements are present, the clear Command is used: GetAlarms with OK gives no error and
// no parameters, while the encrypted command would give both.
TEST_F(EncryptedReplyTest, ClearCommandIsPreferredToTheEncryptedOne) {
    auto response = QVSDKResponse::create(
        request, tree("<Communication><Command><Name>GetAlarms</Name><Result>OK</Result></Command><EncryptedCommand>" +
                      server->encrypt(kClearCommand).value() + "</EncryptedCommand></Communication>"));
    EXPECT_FALSE(response->error().has_value());
    EXPECT_FALSE(response->parameters().has_value());
}

// Each case leaves the walk with the tree kept but no fields and no error. Only the tree line is
// logged, so no failure message is written either.
TEST_F(EncryptedReplyTest, UnusableEncryptedCommandStopsTheWalkWithoutAnError) {
    const std::string good = encrypted(kClearCommand);
    struct Case {
        std::string label;
        std::function<std::shared_ptr<QVSDKResponse>()> make;
    };
    const std::vector<Case> cases{
        {"no connection", [&] { return QVSDKResponse::create(QVSDKRequest::create(), tree(good)); }},
        {"no request", [&] { return QVSDKResponse::create(nullptr, tree(good)); }},
        {"no cipher",
         [&] {
             // The cipher is restored before returning so that later cases and TearDown see the
             // keyed client.
             connection->setDhe(nullptr);
             auto response = QVSDKResponse::create(request, tree(good));
             connection->setDhe(client);
             return response;
         }},
        {"cipher not keyed",
         [&] {
             // A new cipher that never received the other side's public key.
             connection->setDhe(DHEncryption::create());
             auto response = QVSDKResponse::create(request, tree(good));
             connection->setDhe(client);
             return response;
         }},
        {"not the ciphertext",
         [&] {
             // Well-formed text that is not the server's ciphertext.
             return QVSDKResponse::create(
                 request, tree("<Communication><EncryptedCommand>bm90IGVuY3J5cHRlZA==</EncryptedCommand></Communication>"));
         }},
        {"empty",
         [&] {
             return QVSDKResponse::create(request,
                                          tree("<Communication><EncryptedCommand></EncryptedCommand></Communication>"));
         }},
        {"repeated",
         [&] {
             // A repeated EncryptedCommand counts as absent, even though each copy would decrypt.
             const std::string cipherText = server->encrypt(kClearCommand).value();
             return QVSDKResponse::create(
                 request, tree("<Communication><EncryptedCommand>" + cipherText + "</EncryptedCommand><EncryptedCommand>" +
                               cipherText + "</EncryptedCommand></Communication>"));
         }},
        {"clear text is no XML",
         [&] { return QVSDKResponse::create(request, tree(encrypted("<Command><Result>Bad</Result>"))); }},
        {"clear text is no Command",
         [&] {
             // The decrypted XML parses, but its root is not Command.
             return QVSDKResponse::create(request,
                                          tree(encrypted("<Other><Name>X</Name><Result>Bad</Result></Other>")));
         }},
    };
    // SCOPED_TRACE names the case in failures, and a new LogCapture per case makes the one-line
    // count apply to that case alone.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        LogCapture captured;
        auto response = testCase.make();
        EXPECT_TRUE(response->response().has_value());
        EXPECT_FALSE(response->error().has_value());
        EXPECT_FALSE(response->isResponse());
        EXPECT_FALSE(response->parameters().has_value());
        EXPECT_EQ(captured.lines().size(), 1u) << "only the tree is logged:\n" << captured.text();
    }
}

// --- item queries ------------------------------------------------------------------------------

std::shared_ptr<QVSDKResponse> withItems(const std::string& items) {
    // Wraps the given Item markup in an OK Command under Items.
    return responseTo(command(kOk + "<Items>" + items + "</Items>"));
}

// Both replies, with no Items at all and with Items but no Item, give none from every query rather
// than empty lists.
TEST(ItemQueryTest, WithoutItemsEveryQueryGivesNone) {
    for (const auto& response : {responseTo(command(kOk)), withItems("")}) {
        EXPECT_FALSE(response->getItemsWithType("Alarm").has_value());
        EXPECT_FALSE(response->endpoints().has_value());
        EXPECT_FALSE(response->alarms().has_value());
        EXPECT_FALSE(response->alarmDataSettings().has_value());
    }
}

// getItemsWithType matches the Type attribute exactly and keeps reply order. Items with no Type, a
// Type in another case, or a Type held only as a child element do not match. The result is a1, a2,
// a3 for Alarm.
TEST(ItemQueryTest, ItemsOfOneTypeInReplyOrder) {
    auto response = withItems(
        "<Item Id=\"a1\" Type=\"Alarm\" /><Item Id=\"s1\" Type=\"AlarmDataSetting\" /><Item Id=\"x\" />"
        "<Item Id=\"a2\" Type=\"Alarm\" /><Item Id=\"lower\" Type=\"alarm\" /><Item Id=\"child\"><Type>Alarm</Type>"
        "</Item><Item Id=\"a3\" Type=\"Alarm\" />");
    EXPECT_EQ(attributes(response->alarms(), "Id"), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(attributes(response->alarmDataSettings(), "Id"), (std::vector<std::string>{"s1"}));
    EXPECT_EQ(attributes(response->getItemsWithType("alarm"), "Id"), (std::vector<std::string>{"lower"}));
    // With Items present but no match, the result is an empty list, not none.
    auto none = response->getItemsWithType("Camera");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // Without any Endpoint item, endpoints() is present and empty.
    auto endpoints = response->endpoints();
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_TRUE(endpoints->empty());
}

// alarms, alarmDataSettings and endpoints each call the virtual getItemsWithType, with Alarm,
// AlarmDataSetting and Endpoint in that order, so an override changes all three.
TEST(ItemQueryTest, SubclassThatReplacesTheTypeQueryChangesEveryQuery) {
    class Fixed : public QVSDKResponse {
    public:
        // Builds the shared pointer from inside the class.
        static std::shared_ptr<Fixed> make() { return std::shared_ptr<Fixed>(new Fixed()); }
        std::optional<NodeList> getItemsWithType(std::string_view type) const override {
            asked.emplace_back(type);
            // The fixed node has no Folder attribute, so endpoints() returns it as is.
            return NodeList{Node{{"Id", "fixed"}, {"Type", "Endpoint"}}};
        }
        // Mutable so that the const override can record each type it was asked for.
        mutable std::vector<std::string> asked;
    };
    auto response = Fixed::make();
    EXPECT_EQ(attributes(response->alarms(), "Id"), (std::vector<std::string>{"fixed"}));
    EXPECT_EQ(attributes(response->alarmDataSettings(), "Id"), (std::vector<std::string>{"fixed"}));
    EXPECT_EQ(attributes(response->endpoints(), "Id"), (std::vector<std::string>{"fixed"}));
    EXPECT_EQ(response->asked, (std::vector<std::string>{"Alarm", "AlarmDataSetting", "Endpoint"}));
}

// Item markup for one endpoints() case and the Ids expected in order.
struct EndpointRow {
    std::string label;
    std::string items;
    std::vector<std::string> expected;
};

void PrintTo(const EndpointRow& row, std::ostream* out) { *out << row.label; }

class EndpointQueryTest : public ::testing::TestWithParam<EndpointRow> {};

// Every row has Endpoint items, so endpoints() is always present and only its Ids are compared.
TEST_P(EndpointQueryTest, EndpointsOrTheChildrenOfALeadingFolder) {
    auto endpoints = withItems(GetParam().items)->endpoints();
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_EQ(attributes(endpoints, "Id"), GetParam().expected);
}

// A folder that is not the first Endpoint item, so its children must never be used.
const std::string kLaterFolder =
    "<Item Id=\"e9\" Type=\"Endpoint\" Folder=\"Yes\"><Items><Item Id=\"c9\" /></Items></Item>";

// If the first Endpoint item has Folder exactly "Yes", endpoints() gives the Item children of its
// single Items element, of any Type; otherwise it gives every Endpoint item. In
// FolderWithThreeChildren the Alarm comes first but is no endpoint, so folder f gives c1, c2 and
// c3, and e2 is dropped. Two Items elements, or Folder "yes", break the rule.
INSTANTIATE_TEST_SUITE_P(
    Replies, EndpointQueryTest,
    ::testing::Values(
        EndpointRow{"FolderWithThreeChildren",
                    "<Item Id=\"x\" Type=\"Alarm\" /><Item Id=\"f\" Type=\"Endpoint\" Folder=\"Yes\"><Items>"
                    "<Item Id=\"c1\" Type=\"Endpoint\" /><Item Id=\"c2\" Type=\"Camera\" /><Item Id=\"c3\" /></Items>"
                    "</Item><Item Id=\"e2\" Type=\"Endpoint\" />",
                    {"c1", "c2", "c3"}},
        EndpointRow{"FolderWithOneChild",
                    "<Item Id=\"f\" Type=\"Endpoint\" Folder=\"Yes\"><Items><Item Id=\"c1\" /></Items></Item>"
                    "<Item Id=\"e2\" Type=\"Endpoint\" />",
                    {"c1"}},
        EndpointRow{"FolderWithoutChildren",
                    "<Item Id=\"f\" Type=\"Endpoint\" Folder=\"Yes\"><Items></Items></Item>", {}},
        EndpointRow{"FolderWithoutItems", "<Item Id=\"f\" Type=\"Endpoint\" Folder=\"Yes\" />", {}},
        EndpointRow{"FolderWithTwoItemsElements",
                    "<Item Id=\"f\" Type=\"Endpoint\" Folder=\"Yes\"><Items><Item Id=\"c1\" /></Items><Items>"
                    "<Item Id=\"c2\" /></Items></Item>",
                    {}},
        EndpointRow{"FirstNotAFolder", "<Item Id=\"e1\" Type=\"Endpoint\" Folder=\"No\" />" + kLaterFolder,
                    {"e1", "e9"}},
        EndpointRow{"FolderInOtherCase", "<Item Id=\"e1\" Type=\"Endpoint\" Folder=\"yes\" />" + kLaterFolder,
                    {"e1", "e9"}},
        EndpointRow{"NoFolderAttribute", "<Item Id=\"e1\" Type=\"Endpoint\" />" + kLaterFolder, {"e1", "e9"}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace qvsdk
