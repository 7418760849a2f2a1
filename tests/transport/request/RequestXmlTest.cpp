/*
 * Checks how TRequest reads a request: which texts count as one well-formed document, what type
 * and child texts come out, and how a child is hidden for the log. Building a TRequest from a
 * malformed text does not throw; the fault shows when RequireWellFormed is called and throws
 * std::runtime_error. ChildTexts and TextWithChildHidden are therefore also tried on texts that
 * fail that check.
 */
#include "transport/request/RequestXmlUnit.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace tavrel;

namespace {

// A whole request of the door-lock kind: a root with a type and values by
// position.
const std::string Whole =
    "<Request type=\"IssueCard\"><a>req-9</a><r>REG1</r><g>张三</g></Request>";

// Building and checking share one try, so a std::runtime_error from either step gives false. An
// exception of another type passes through and fails the calling test.
bool WellFormed(const std::string& text) {
    try {
        TRequest(text).RequireWellFormed();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

TEST(RequestReader, RefusesEveryTextThatIsNotOneWellFormedDocument) {
    // Several of these hold a complete document ahead of the fault, such as a second root or the
    // trailing "after", so a reader that stopped at the root's end would accept them. Cutting the
    // last character of Whole removes just the final ">".
    const std::string refused[] = {
        "<R type=\"ReadCard\" type=\"EraseCard\"/>",
        "<R type=\"ReadCard\"/><X/>",
        "<R type=\"ReadCard\"/>after",
        "<R type=\"ReadCard\"></R><!-- x --><X></X>",
        "<R type=\"ReadCard\"><Guest>A&B</Guest></R>",
        "<R type=\"ReadCard\"><a>&nbsp;</a></R>",
        "<R type=\"ReadCard\"><a>&#1;</a></R>",
        "<R type=\"ReadCard\"><a></b></R>",
        "<R type=\"ReadCard\"x=\"1\"/>",
        "<R type=\"ReadCard\"><!-- a -- b --></R>",
        "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><R type=\"ReadCard\"/>",
        "<R type=\"Read<Card\"/>",
        Whole.substr(0, Whole.size() - 1),
        Whole + "<R/>",
        // A document type that declares entities or names declarations
        // outside the text is refused: no value may come from elsewhere.
        "<!DOCTYPE R [<!ENTITY e \"x\">]><R type=\"ReadCard\">&e;</R>",
        "<!DOCTYPE R SYSTEM \"r.dtd\"><R type=\"ReadCard\"><a>&e;</a></R>",
        "<!DOCTYPE R [%p;]><R type=\"ReadCard\"/>",
        "",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(WellFormed(text)) << text;
}

TEST(RequestReader, ReadsTheFormsAPmsMaySend) {
    // The SYSTEM document type here is declared standalone and no entity is used; the one in the
    // refused list lacks the declaration and refers to an entity. The last text shows that blanks
    // and tabs around the type are dropped.
    const std::string accepted[] = {
        "<?xml version=\"1.0\" encoding=\"GBK\"?><R type=\"ReadCard\"/>",
        "\xEF\xBB\xBF<R type=\"ReadCard\"/>",
        "<!DOCTYPE R><R type=\"ReadCard\"/>",
        "<!DOCTYPE R [<!ELEMENT R ANY><!-- c -->]><R type=\"ReadCard\"/>",
        "<?xml version=\"1.0\" standalone=\"yes\"?>"
        "<!DOCTYPE R SYSTEM \"r.dtd\"><R type=\"ReadCard\"/>",
        "<!-- before --><?pi x?><R type=\"ReadCard\"/>\r\n<!-- after -->\n",
        "<R type=\" ReadCard\t\"/>",
    };
    for (const std::string& text : accepted) {
        EXPECT_TRUE(WellFormed(text)) << text;
        EXPECT_EQ(TRequest(text).Type(), "ReadCard") << text;
    }
    EXPECT_EQ(TRequest("<R/>").Type(), "") << "no type: empty, not a failure";
    EXPECT_EQ(TRequest("<R type=\"readcard\"/>").Type(), "readcard") << "case is kept";
}

TEST(RequestReader, AChildsTextIsAllItsCharacterContentDecoded) {
    struct Case {
        const char* child;
        const char* text;
    } cases[] = {{"O<![CDATA[']]>Brien", "O'Brien"},
                 {"12<!--x-->34", "1234"},
                 {"a<?pi x?>b", "ab"},
                 {"<![CDATA[<&>]]>", "<&>"},
                 {"x&amp;<![CDATA[&amp;]]>y", "x&&amp;y"},
                 {"a<inner>b</inner>c", "ac"},
                 {"&lt;张&gt; &#x4E09;", "<张> 三"},
                 {"O'Brien &amp; Co", "O'Brien & Co"},
                 {" 2008-5-1 ", " 2008-5-1 "},
                 {"", ""}};
    for (const Case& c : cases) {
        TRequest request(std::string("<R type=\"IssueCard\"><a/><g>") + c.child + "</g><x/></R>");
        EXPECT_NO_THROW(request.RequireWellFormed()) << c.child;
        // The child under test sits between two empty elements: three texts show that an empty
        // child still takes a position and that the nested inner element adds none. The count is
        // asserted first because index 1 would be out of range in a shorter list.
        ASSERT_EQ(request.ChildTexts().size(), 3u) << c.child;
        EXPECT_EQ(request.ChildTexts()[1], c.text) << c.child;
    }
}

TEST(RequestReader, EachRequestIsReadAsIfItCameFirst) {
    // One thread reads request after request: nothing of one (its document
    // type, an entity it declared, a stop half-way) may reach the next.
    const std::string before[] = {
        "<!DOCTYPE R [<!ENTITY e \"x\">]><R type=\"ReadCard\"><a>&e;</a></R>",
        "<!DOCTYPE R [<!ELEMENT R ANY>]><R type=\"ReadCard\"/>",
        Whole.substr(0, 30),
        "<R type=\"ReadCard\"><a></b></R>",
        "<R type=\"ReadCard\"/><R/>",
    };
    for (const std::string& text : before) {
        // This one stays alive while the next is read, so state shared between two readers would
        // show as well as state left behind. Whole.substr(0, 30) stops one character into the
        // first child's text.
        TRequest first(text);
        TRequest next(Whole);
        EXPECT_NO_THROW(next.RequireWellFormed()) << text;
        EXPECT_EQ(next.Type(), "IssueCard") << text;
        EXPECT_EQ(next.ChildTexts(), (std::vector<std::string>{"req-9", "REG1", "张三"})) << text;
        // The first text of the list declares the entity e; had that declaration survived, this
        // document would be accepted.
        EXPECT_FALSE(WellFormed("<R type=\"ReadCard\"><a>&e;</a></R>")) << text;
    }
}

TEST(RequestReader, HostileDocumentsAreRefusedWithoutExpandingOrFetching) {
    std::string deep = "<R type=\"ReadCard\">";
    for (int i = 0; i < 3000; ++i)
        deep += "<a>";
    std::string deepClosed = deep;
    for (int i = 0; i < 3000; ++i)
        deepClosed += "</a>";
    deepClosed += "</R>";
    // Expanded, c would be 8 times b, b is 10 times a, and a is 10 letters: 800 characters from
    // one reference.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<R type=\"IssueCard\"><a/><r>&c;</r></R>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<R type=\"ReadCard\"><a>&x;</a></R>";
    for (const std::string& text : {deep, laughs, external}) {
        TRequest request(text);
        EXPECT_FALSE(WellFormed(text)) << text.substr(0, 60);
        for (const std::string& child : request.ChildTexts()) {
            EXPECT_EQ(child.find("aaaaaaaaaa"), std::string::npos) << "nothing was expanded";
            EXPECT_EQ(child.find("root:"), std::string::npos) << "nothing was fetched";
        }
    }
    // Depth alone is no fault: only the root's children carry values.
    TRequest nested(deepClosed);
    EXPECT_NO_THROW(nested.RequireWellFormed());
    // The root has one direct child, which holds nested elements but no characters of its own, so
    // its text is empty.
    EXPECT_EQ(nested.ChildTexts(), std::vector<std::string>{""});
}

TEST(RequestReader, HidesOneChildsContentForTheLog) {
    struct Case {
        std::string text;
        size_t position;
        std::string logged;
    } cases[] = {
        {"<M type=\"W\"><a>1</a><p>secret</p></M>", 1, "<M type=\"W\"><a>1</a><p>******</p></M>"},
        {"<M type=\"W\"><a>1</a><p>s<!--c-->t<![CDATA[!]]></p></M>", 1,
         "<M type=\"W\"><a>1</a><p>******</p></M>"},
        // Cut off inside the child: everything from its start is hidden.
        {"<M type=\"W\"><a>1</a><p>secr", 1, "<M type=\"W\"><a>1</a><p>******"},
        // No root read: everything from the internal subset on.
        {"<!DOCTYPE M [<!ENTITY s \"secret\">]><M type=\"W\"><p>&s;</p></M>", 0,
         "<!DOCTYPE M ******"},
    };
    // Positions count from zero among the root's children, so 1 picks p and leaves a readable.
    // Comments and CDATA inside the hidden child disappear with its text.
    for (const Case& c : cases)
        EXPECT_EQ(TRequest(c.text).TextWithChildHidden(c.position, "******"), c.logged) << c.text;
}
