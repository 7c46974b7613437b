/*
 * Tests TQXMLParser, which turns an XML document into an nlohmann::json tree. Each element becomes
 * an object under its name, its attributes become string members, and its trimmed text goes under
 * "value". Repeated names are collected into an array in document order. Separate tables cover the
 * encodings that are accepted, documents that fail (with an XMLParser-domain error and exactly one
 * console line), the refusal of any document type declaration, the depth and element-count limits,
 * and random bytes. The last tests drive the underlying XMLParser directly to show that it can be
 * reused on one thread, and can be started again from inside its own callbacks, without leaking
 * state.
 */
#include "qvsdk/transport/detail/TQXMLParser.h"

#include "qvsdk/platform/detail/XMLParser.h"
#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qvsdk {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Document shapes and the trees they give.

struct TreeCase {
    // Case label. PrintTo prints only this, so gtest names each case instead of dumping the whole
    // document and tree.
    const char* name;
    std::string document;
    json expected;
};

// Without this overload gtest would print the raw bytes of every parameter, which include long and
// binary documents.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TQXMLParserTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TQXMLParserTreeTest, BuildsTree) {
    const TreeCase& c = GetParam();
    QVSDKError error;
    // The error goes in by pointer; on success it has to stay as it was, which here means empty.
    auto tree = TQXMLParser::dictionaryForXMLData(c.document, &error);
    ASSERT_TRUE(tree.has_value()) << error.debugDescription();
    EXPECT_EQ(*tree, c.expected) << "got " << tree->dump();
    EXPECT_TRUE(error.isEmpty());
}

// A few of the less obvious rules these cases fix. One child gives an object and two or more give
// an array. Text that comes before a child goes to the first descendant that ends: in
// "<A>x<B>y</B>z</A>", B gets "xy" and A keeps only "z". An attribute and children sharing a name
// become one array with the attribute first. Text replaces a "value" attribute or child. An entity
// or character reference splits the text, and each piece is trimmed on its own, so "a &amp; b"
// gives "a&b".
INSTANTIATE_TEST_SUITE_P(
    Shapes, TQXMLParserTreeTest,
    ::testing::Values(
        TreeCase{"CommandName", "<Communication><Command><Name>LiveMessage</Name></Command></Communication>",
                 json{{"Communication", {{"Command", {{"Name", {{"value", "LiveMessage"}}}}}}}}},
        TreeCase{"TwoItemsGiveListInDocumentOrder",
                 "<Items><Item Id=\"1\"/><Item Id=\"2\"><Name>b</Name></Item></Items>",
                 json{{"Items", {{"Item", json::array({{{"Id", "1"}}, {{"Id", "2"}, {"Name", {{"value", "b"}}}}})}}}}},
        TreeCase{"OneItemGivesDictionary", "<Items><Item Id=\"1\"/></Items>",
                 json{{"Items", {{"Item", {{"Id", "1"}}}}}}},
        TreeCase{"ThreeRepeatsAppend", "<L><I/><I a=\"1\"/><I/></L>",
                 json{{"L", {{"I", json::array({json::object(), {{"a", "1"}}, json::object()})}}}}},
        TreeCase{"AttributesOnly", "<Param Name=\"Timeout\" Value=\"30\"/>",
                 json{{"Param", {{"Name", "Timeout"}, {"Value", "30"}}}}},
        TreeCase{"EmptyElement", "<Empty></Empty>", json{{"Empty", json::object()}}},
        TreeCase{"AttributeValueKeptAsWritten", "<a b=\" x &amp; y \"/>", json{{"a", {{"b", " x & y "}}}}},
        TreeCase{"IndentedTextTrimmed", "<a>\n\t  some text \r\n  </a>", json{{"a", {{"value", "some text"}}}}},
        TreeCase{"WhiteSpaceOnlyStoresNothing", "<a>\n   \t\n<b/>\n</a>", json{{"a", {{"b", json::object()}}}}},
        TreeCase{"LineBreaksInsideTextKept", "<a>line one\r\n  line two</a>",
                 json{{"a", {{"value", "line one\n  line two"}}}}},
        TreeCase{"EntityReferenceSplitsText", "<a>a &amp; b</a>", json{{"a", {{"value", "a&b"}}}}},
        TreeCase{"CharacterReferencesTrimmedOnTheirOwn", "<a>x&#32;y&#x20;&#xA0;z&#65;</a>",
                 json{{"a", {{"value", "xyzA"}}}}},
        TreeCase{"UnicodeSpacesTrimmed",
                 "<a>\xC2\xA0\xE3\x80\x80"
                 "caf\xC3\xA9\xC2\xA0"
                 "bar\xE2\x80\xA8\xE2\x80\x89</a>",
                 json{{"a",
                       {{"value",
                         "caf\xC3\xA9\xC2\xA0"
                         "bar"}}}}},
        TreeCase{"TextBeforeChildGoesToChild", "<A>x<B>y</B>z</A>",
                 json{{"A", {{"B", {{"value", "xy"}}}, {"value", "z"}}}}},
        TreeCase{"TextBeforeEmptyChildGoesToChild", "<A>x<B/></A>", json{{"A", {{"B", {{"value", "x"}}}}}}},
        TreeCase{"TextGoesToFirstDescendantThatEnds", "<A>x<B><C/>y</B></A>",
                 json{{"A", {{"B", {{"C", {{"value", "x"}}}, {"value", "y"}}}}}}},
        TreeCase{"AttributeAndChildShareName", "<A Name=\"n\"><Name>m</Name></A>",
                 json{{"A", {{"Name", json::array({"n", {{"value", "m"}}})}}}}},
        TreeCase{"AttributeAndTwoChildrenMakeOneList", "<A I=\"t\"><I/><I k=\"2\"/></A>",
                 json{{"A", {{"I", json::array({"t", json::object(), {{"k", "2"}}})}}}}},
        TreeCase{"TextReplacesValueAttribute", "<A value=\"v\" b=\"c\">t</A>",
                 json{{"A", {{"value", "t"}, {"b", "c"}}}}},
        TreeCase{"TextReplacesValueChild", "<A><value>c</value>t</A>", json{{"A", {{"value", "t"}}}}},
        TreeCase{"ValueAttributeKeptWithoutText", "<A value=\"v\"/>", json{{"A", {{"value", "v"}}}}},
        TreeCase{"CommentsCdataAndInstructionsAddNothing", "<a>x <!-- note --> y<![CDATA[ <z> ]]>w<?pi data?> v</a>",
                 json{{"a", {{"value", "xywv"}}}}},
        TreeCase{"NamesKeepTheirPrefix", "<s:Envelope xmlns:s=\"urn:x\" xsi:type=\"t\"><s:Body/></s:Envelope>",
                 json{{"s:Envelope", {{"xmlns:s", "urn:x"}, {"xsi:type", "t"}, {"s:Body", json::object()}}}}},
        TreeCase{"Reply",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                 "<Communication xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
                 "  <ConnectionId>42</ConnectionId>\r\n"
                 "  <Command SequenceId=\"3\">\r\n"
                 "    <Type>Response</Type>\r\n"
                 "    <Name>Connect</Name>\r\n"
                 "    <Result>OK</Result>\r\n"
                 "    <OutputParams>\r\n"
                 "      <Param Name=\"Timeout\" Value=\"30\" />\r\n"
                 "      <Param Name=\"ServerId\" Value=\"S-1\" />\r\n"
                 "    </OutputParams>\r\n"
                 "  </Command>\r\n"
                 "</Communication>\r\n",
                 json{{"Communication",
                       {{"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                        {"ConnectionId", {{"value", "42"}}},
                        {"Command",
                         {{"SequenceId", "3"},
                          {"Type", {{"value", "Response"}}},
                          {"Name", {{"value", "Connect"}}},
                          {"Result", {{"value", "OK"}}},
                          {"OutputParams",
                           {{"Param", json::array({{{"Name", "Timeout"}, {"Value", "30"}},
                                                   {{"Name", "ServerId"}, {"Value", "S-1"}}})}}}}}}}}}));

// The text key is a plain member name, so text collides with an attribute or child named "value",
// as the TextReplaces cases show.
TEST(TQXMLParserTest, TextKeyIsValue) { EXPECT_EQ(kXMLReaderTextNodeKey, "value"); }

// The byte-vector overload and the string overload must give the same tree for the same bytes.
TEST(TQXMLParserTest, ParsesBytesAndText) {
    const std::string text = "<a>b â¬</a>";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const json expected = {{"a", {{"value", "b â¬"}}}};
    auto tree = TQXMLParser::dictionaryForXMLData(bytes);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, expected);
    tree = TQXMLParser::dictionaryForXMLString(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, expected);
}

// One instance parses two documents in a row; the first is cut short, with an open element and
// pending text.
TEST(TQXMLParserTest, InstanceCanBeReusedAndKeepsNoState) {
    auto parser = TQXMLParser::create();
    // A failed parse returns no tree and leaves its error in localError.
    EXPECT_FALSE(parser->objectWithData("<a>x<b>"));
    ASSERT_TRUE(parser->localError());
    // The broken document's open elements and text do not leak into the next one.
    auto tree = parser->objectWithData("<c/>");
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, (json{{"c", json::object()}}));
    // A successful parse leaves the last error in place.
    EXPECT_TRUE(parser->localError());
}

// ---------------------------------------------------------------------------------------------
// Encodings.

void appendUnit(std::string& out, char16_t unit, bool bigEndian) {
    // Splits one 16-bit unit into two bytes in the chosen order: 0xFEFF gives 0xFE then 0xFF for
    // big endian, and 0xFF then 0xFE for little endian.
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// UTF-8 text as UTF-16 bytes, with a byte-order mark first.
std::string utf16WithMark(const std::string& utf8, bool bigEndian) {
    std::string out;
    appendUnit(out, 0xFEFF, bigEndian);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte: below 0x80 it is one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four. Well-formed UTF-8 input is expected.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps only the payload bits of the lead byte; each continuation byte then adds six bits.
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        // Code points above the 16-bit range become a surrogate pair. For example, 0x10000 minus
        // 0x10000 is 0, which gives the units 0xD800 and 0xDC00.
        if (c >= 0x10000) {
            c -= 0x10000;
            appendUnit(out, static_cast<char16_t>(0xD800 + (c >> 10)), bigEndian);
            appendUnit(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)), bigEndian);
        } else {
            appendUnit(out, static_cast<char16_t>(c), bigEndian);
        }
    }
    return out;
}

// A long text with blanks everywhere, so that any split of the text into pieces would show.
std::string longText() {
    std::string text;
    // Every piece carries its own number, so a piece that was dropped or repeated would change the
    // text.
    for (int i = 0; i < 600; ++i) {
        text += "w\xC3\xB6rd " + std::to_string(i) + " \xE2\x82\xAC ";
    }
    // Ends with a four-byte sequence, so the UTF-16 form of the command also needs a surrogate
    // pair.
    text += "\xF0\x9F\x93\xB7 end";
    return text;
}

// The "&amp;" in Name splits its text, so the blanks around it are trimmed away in the expected
// tree.
const std::string kCommand =
    "<Command><Name>Caf\xC3\xA9 S\xC3\xBC"
    "d &amp; \xE2\x82\xAC</Name><Text>" +
    longText() + "</Text></Command>";
// Text is expected to be longText() unchanged, because it starts and ends with letters and so
// trimming removes nothing.
const json kCommandTree = {{"Command",
                            {{"Name",
                              {{"value",
                                "Caf\xC3\xA9 S\xC3\xBC"
                                "d&\xE2\x82\xAC"}}},
                             {"Text", {{"value", longText()}}}}}};

// The same command has to give the same tree as plain UTF-8, UTF-8 with a mark, and UTF-16 in
// either byte order. Documents declared as single-byte encodings come out with their attribute and
// text converted to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Encodings, TQXMLParserTreeTest,
    ::testing::Values(
        TreeCase{"Utf8", kCommand, kCommandTree}, TreeCase{"Utf8WithMark", "\xEF\xBB\xBF" + kCommand, kCommandTree},
        TreeCase{"Utf16LittleEndianWithMark", utf16WithMark(kCommand, false), kCommandTree},
        TreeCase{"Utf16BigEndianWithMark", utf16WithMark(kCommand, true), kCommandTree},
        // A decrypted command keeps its own declaration when it is re-encoded: the mark decides.
        TreeCase{"Utf16WithMarkAndUtf8Declaration",
                 utf16WithMark("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + kCommand, false), kCommandTree},
        TreeCase{"Utf16BigEndianWithMarkAndDeclaration",
                 utf16WithMark("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kCommand, true), kCommandTree},
        TreeCase{"Latin1Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">Gr\xFC\xDF \xA0</a>",
                 json{{"a", {{"b", "\xC3\xA9"}, {"value", "Gr\xC3\xBC\xC3\x9F"}}}}},
        TreeCase{"AsciiDeclared", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>plain</a>",
                 json{{"a", {{"value", "plain"}}}}}));

// ---------------------------------------------------------------------------------------------
// Documents that do not parse.

struct BadCase {
    // Label printed by PrintTo.
    const char* name;
    // Raw input, which may hold NUL bytes and so is a std::string rather than a C string.
    std::string bytes;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class TQXMLParserFailureTest : public ::testing::TestWithParam<BadCase> {};

// The error starts out filled so that the test can see it is overwritten with the XMLParser domain
// and a non-empty description.
TEST_P(TQXMLParserFailureTest, GivesNoTreeAndReportsError) {
    const BadCase& c = GetParam();
    test::ConsoleCapture console;
    QVSDKError error("Previous", 7);
    auto tree = TQXMLParser::dictionaryForXMLData(c.bytes, &error);
    // The message is streamed only when the check fails, that is when a tree exists, so dumping it
    // is safe there.
    EXPECT_FALSE(tree.has_value()) << tree->dump();
    EXPECT_EQ(error.domain(), XMLParser::errorDomain);
    ASSERT_TRUE(error.localizedDescription());
    EXPECT_FALSE(error.localizedDescription()->empty());
    const auto lines = console.lines();
    // Each failure writes exactly one console line, and that line carries the same description as
    // the error.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "XML Parse error occured: " + *error.localizedDescription());
}

// A null out-parameter is allowed; the failure is still logged once.
TEST_P(TQXMLParserFailureTest, FailsWithoutOutParameter) {
    test::ConsoleCapture console;
    EXPECT_FALSE(TQXMLParser::dictionaryForXMLData(GetParam().bytes, nullptr).has_value());
    EXPECT_EQ(console.lines().size(), 1u);
}

// Builds depth opening tags followed by the same number of closing tags, seven bytes per level.
std::string nested(std::size_t depth) {
    std::string xml;
    for (std::size_t i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    for (std::size_t i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    return xml;
}

// Among these: an undefined entity fails (only the predefined ones are known). The Utf32 case
// starts with a four-byte mark. Utf16Truncated keeps 15 of 24 bytes, so the last unit is cut in
// half. The last two cases go one level past maximumDepth and far beyond it.
INSTANTIATE_TEST_SUITE_P(
    Table, TQXMLParserFailureTest,
    ::testing::Values(BadCase{"Empty", ""}, BadCase{"WhiteSpaceOnly", " \r\n"}, BadCase{"NotXml", "HTTP/1.1 200 OK"},
                      BadCase{"Truncated", "<Communication><Command><Name>LiveMessage</Name></Comm"},
                      BadCase{"UnclosedRoot", "<a><b/>"}, BadCase{"Mismatched", "<a></b>"},
                      BadCase{"TwoRoots", "<a/><b/>"}, BadCase{"TextAfterRoot", "<a/>text"},
                      BadCase{"UndefinedEntity", "<a>&nbsp;</a>"},
                      BadCase{"DuplicateAttribute", "<a b=\"1\" b=\"2\"/>"}, BadCase{"BrokenUtf8", "<a>\xC3\x28</a>"},
                      BadCase{"NulByte", std::string("<a>\0</a>", 8)},
                      BadCase{"UnknownDeclaredEncoding",
                              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>"},
                      BadCase{"Utf32", std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20)},
                      BadCase{"Utf16Truncated", utf16WithMark("<a>text</a>", false).substr(0, 15)},
                      BadCase{"TooDeep", nested(XMLParser::maximumDepth + 1)}, BadCase{"FarTooDeep", nested(100'000)}));

// On success the out-parameter keeps its domain, code and description.
TEST(TQXMLParserTest, SuccessLeavesOutParameterAlone) {
    QVSDKError error("Previous", 7, "kept");
    ASSERT_TRUE(TQXMLParser::dictionaryForXMLString("<a/>", &error));
    EXPECT_EQ(error, QVSDKError("Previous", 7, "kept"));
}

// Exactly maximumDepth levels still parse; the loop walks down the "a" members and counts them.
TEST(TQXMLParserTest, NestingUpToTheLimitParses) {
    auto tree = TQXMLParser::dictionaryForXMLString(nested(XMLParser::maximumDepth));
    ASSERT_TRUE(tree);
    const json* node = &*tree;
    std::size_t depth = 0;
    while (node->contains("a")) {
        node = &(*node)["a"];
        ++depth;
    }
    EXPECT_EQ(depth, XMLParser::maximumDepth);
    EXPECT_EQ(*node, json::object());
    // Callers copy, compare and print trees recursively; the limit keeps that within the stack.
    const json copy = *tree;
    EXPECT_EQ(copy, *tree);
    // Each level adds `{"a":` and `}`, six characters, and the innermost object adds `{}`. Depth 1
    // gives `{"a":{}}`, 8 characters.
    EXPECT_EQ(copy.dump().size(), XMLParser::maximumDepth * 6 + 2);
}

// ---------------------------------------------------------------------------------------------
// Hostile documents.

// An entity bomb that expands into elements: 10^levels "<x/>" elements from a document of about
// 1.7 kilobytes for six levels.
std::string elementBomb(int levels) {
    // Level 0 holds ten "<x/>", and each later level holds ten references to the one before.
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e0 \"";
    for (int k = 0; k < 10; ++k) {
        xml += "<x/>";
    }
    xml += "\">";
    for (int i = 1; i < levels; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            xml += "&e" + std::to_string(i - 1) + ";";
        }
        xml += "\">";
    }
    // The root refers only to the last level, so the whole expansion would happen inside the one
    // root element.
    return xml + "]><r>&e" + std::to_string(levels - 1) + ";</r>";
}

// Each of the nine levels repeats the previous one ten times, so lol9 would expand to 10^9 copies
// of "lol".
std::string laughs() {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    xml += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i) {
        const std::string prev = "&lol" + std::to_string(i - 1) + ";";
        xml += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            xml += prev;
        }
        xml += "\">";
    }
    return xml + "]><lolz>&lol9;</lolz>";
}

std::string quadraticBlowup() {
    // A 20,000-byte entity used 20,000 times: about 120 kilobytes of document that would expand to
    // 400 million bytes of text.
    std::string xml = "<!DOCTYPE a [<!ENTITY big \"" + std::string(20'000, 'x') + "\">]><a>";
    for (int i = 0; i < 20'000; ++i) {
        xml += "&big;";
    }
    return xml + "</a>";
}

// Records whether any element reached the delegate.
class ElementCounter : public XMLParserDelegate {
public:
    // Counts start callbacks only, which is all the refusal check needs.
    void parserDidStartElement(XMLParser&, std::string_view, const std::vector<Attribute>&) override { ++elements; }
    std::size_t elements = 0;
};

class TQXMLParserDocumentTypeTest : public ::testing::TestWithParam<BadCase> {};

// Replies never carry a document type declaration; any document with one is refused before a single
// element is reported, whatever the declaration holds.
TEST_P(TQXMLParserDocumentTypeTest, IsRefusedBeforeAnyElement) {
    test::ConsoleCapture console;
    QVSDKError error;
    EXPECT_FALSE(TQXMLParser::dictionaryForXMLData(GetParam().bytes, &error));
    EXPECT_EQ(error.domain(), XMLParser::errorDomain);
    EXPECT_EQ(error.code(), XMLParser::documentTypeRefusedError);
    EXPECT_TRUE(console.contains("XML Parse error occured: "));

    ElementCounter counter;
    XMLParser parser(GetParam().bytes);
    parser.setDelegate(&counter);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(counter.elements, 0u);
}

// Besides the expanding cases, the list holds a bare declaration with no entities, one placed
// after a comment and an XML declaration, and a UTF-16 one. Refusal depends neither on the
// contents nor on the encoding.
INSTANTIATE_TEST_SUITE_P(
    Hostile, TQXMLParserDocumentTypeTest,
    ::testing::Values(BadCase{"ElementBomb", elementBomb(6)}, BadCase{"Laughs", laughs()},
                      BadCase{"QuadraticBlowup", quadraticBlowup()},
                      BadCase{"InternalEntity", "<!DOCTYPE a [<!ENTITY e \" x y \">]><a>p &e; q</a>"},
                      BadCase{"BareDeclaration", "<!DOCTYPE Communication><Communication/>"},
                      BadCase{"ExternalEntity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/hostname\">]><a>&x;</a>"},
                      BadCase{"ExternalSubset", "<!DOCTYPE a SYSTEM \"/etc/hostname\"><a>&leak;</a>"},
                      BadCase{"ParameterEntity",
                              "<!DOCTYPE a [<!ENTITY % p SYSTEM \"/etc/hostname\"> %p;]><a>&leak;</a>"},
                      BadCase{"AfterCommentAndDeclaration",
                              "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>"},
                      BadCase{"Utf16", utf16WithMark("<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", false)}));

TEST(TQXMLParserTest, TooManyElementsFail) {
    // Flat, so that neither the depth limit nor any entity is involved: only the count.
    // The root and maximumElements children: one element too many.
    std::string xml = "<r>";
    for (std::size_t i = 0; i < XMLParser::maximumElements; ++i) {
        xml += "<x/>";
    }
    xml += "</r>";
    test::ConsoleCapture console;
    QVSDKError error;
    EXPECT_FALSE(TQXMLParser::dictionaryForXMLString(xml, &error));
    EXPECT_EQ(error.code(), XMLParser::tooManyElementsError);

    // One child fewer is exactly the limit.
    xml.erase(3, 4);
    // The error still holds the earlier code, since success leaves it alone; only the result is
    // checked.
    EXPECT_TRUE(TQXMLParser::dictionaryForXMLString(xml, &error));
}

// A fixed seed makes the 3000 rounds the same on every run. Even rounds use up to 299 random
// bytes, and every fourth round starts them with '<'. Odd rounds change one to four bytes of a
// valid document, which in some rounds is first turned into UTF-16.
TEST(TQXMLParserTest, RandomBytesGiveTreeOrFailure) {
    test::ConsoleCapture console;
    std::mt19937 random(20240611);
    const std::string valid =
        "<?xml version=\"1.0\"?><Communication><Command A=\"1\"><Name>x &amp; y</Name><Items><Item/><Item/>"
        "</Items><![CDATA[c]]><!-- n --></Command></Communication>";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            bytes.resize(random() % 300);
            for (auto& b : bytes) {
                b = static_cast<char>(random() % 256);
            }
            if (round % 4 == 0 && !bytes.empty()) {
                bytes[0] = '<';
            }
        } else {
            bytes = round % 3 == 0 ? utf16WithMark(valid, round % 5 == 0) : valid;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
            }
        }
        QVSDKError error;
        auto tree = TQXMLParser::dictionaryForXMLData(bytes, &error);
        if (tree) {
            // Whatever the bytes, a tree that is returned is an object with a single root key and
            // comes with an untouched error.
            ASSERT_TRUE(tree->is_object());
            EXPECT_EQ(tree->size(), 1u);
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(error.domain(), XMLParser::errorDomain);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A thread parses one document after another with the same underlying parser, reset in between.

// Writes down every event of a parse, the error included.
class EventRecorder : public XMLParserDelegate {
public:
    // Attributes are written in the order they are delivered, so the order is compared too.
    void parserDidStartElement(XMLParser&, std::string_view name, const std::vector<Attribute>& attributes) override {
        std::string event = "start " + std::string(name);
        for (const auto& [key, value] : attributes) {
            event += " " + std::string(key) + "=" + std::string(value);
        }
        events.push_back(event);
    }
    void parserDidEndElement(XMLParser&, std::string_view name) override { events.push_back("end " + std::string(name)); }
    void parserFoundCharacters(XMLParser&, std::string_view text) override { events.push_back("text " + std::string(text)); }
    void parserFoundCDATA(XMLParser&, std::string_view block) override { events.push_back("cdata " + std::string(block)); }
    void parserParseErrorOccurred(XMLParser&, const QVSDKError& error) override {
        events.push_back("error " + std::to_string(error.code()));
    }
    std::vector<std::string> events;
};

// Each call makes a new XMLParser. The outcome is appended after the events, so both are compared.
std::vector<std::string> eventsOf(const std::string& document) {
    EventRecorder recorder;
    XMLParser parser(document);
    parser.setDelegate(&recorder);
    recorder.events.push_back(parser.parse() ? "parsed" : "failed");
    return recorder.events;
}

TEST(XMLParserReuseTest, EachDocumentParsesAsOnAFreshThread) {
    // Larger than the documents whose parser is kept for the next one.
    const std::string large = "<big a=\"1\">" + std::string((std::size_t{1} << 20) + 100, 'x') + "<i/></big>";
    const std::vector<std::string> documents = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">Gr\xFC\xDF</a>",
        utf16WithMark("<r x=\"\xE2\x82\xAC\">caf\xC3\xA9<s/></r>", true),
        "<a>x<b>",  // cut short
        "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>",
        std::string("<\0a\0/\0>\0", 8),  // UTF-16 without a mark
        large,
        "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a b=\"1\"><![CDATA[<x>]]>&amp;&#x20AC;<a b=\"2\">t</a></a>",
    };
    std::vector<std::vector<std::string>> fresh;
    for (const auto& document : documents) {
        // Each document first runs on a new thread to record its reference events. The join comes
        // before the next push_back, so fresh is never written by two threads at once.
        std::thread([&] { fresh.push_back(eventsOf(document)); }).join();
    }
    // Every document follows every other at least once on this thread.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < documents.size(); ++i) {
            for (std::size_t j = 0; j < documents.size(); ++j) {
                SCOPED_TRACE("document " + std::to_string(i) + " then " + std::to_string(j));
                // Any leftover from the document parsed just before shows up as a difference;
                // ASSERT stops at the first one.
                ASSERT_EQ(eventsOf(documents[i]), fresh[i]);
                ASSERT_EQ(eventsOf(documents[j]), fresh[j]);
            }
        }
    }
    // Confirms that the reference events include both outcomes, so the comparisons cover success
    // and failure.
    EXPECT_EQ(fresh[0].back(), "parsed");
    EXPECT_EQ(fresh[2].back(), "failed");
}

// Parses a document of its own from inside a callback of the outer parse.
class NestingRecorder : public EventRecorder {
public:
    void parserDidStartElement(XMLParser& parser, std::string_view name,
                               const std::vector<Attribute>& attributes) override {
        // The outer start is recorded first, and only then do the two inner parses run inside the
        // same callback.
        EventRecorder::parserDidStartElement(parser, name, attributes);
        if (name == "outer") {
            inner = eventsOf("<inner k=\"v\">deep</inner>");
            broken = eventsOf("<inner>");
        }
    }
    std::vector<std::string> inner;
    std::vector<std::string> broken;
};

TEST(XMLParserReuseTest, ACallbackMayParseAnotherDocument) {
    const std::string document = "<outer a=\"1\" b=\"2\">before<child c=\"3\"/>after</outer>";
    const auto expected = eventsOf(document);
    NestingRecorder recorder;
    XMLParser parser(document);
    parser.setDelegate(&recorder);
    ASSERT_TRUE(parser.parse());
    recorder.events.push_back("parsed");
    // The nested parses, one of which fails, leave the outer parse's events exactly as a plain
    // parse gives them.
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(recorder.inner,
              (std::vector<std::string>{"start inner k=v", "text deep", "end inner", "parsed"}));
    ASSERT_FALSE(recorder.broken.empty());
    EXPECT_EQ(recorder.broken.back(), "failed");
    // Parsing the outer document again afterwards still gives the same events.
    EXPECT_EQ(eventsOf(document), expected);
}

}  // namespace
}  // namespace qvsdk
