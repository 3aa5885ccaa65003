// The messenger's length warning replaced by the plugin's, and the Polish
// texts of the chat window's hooks.

#include "chatui/LengthWarning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginStateFixture.h"
#include "chatui/ChatUiTexts.h"
#include "common/Cp1250.h"
#include "support/Texts.h"

namespace zk {
namespace {

// Each BoxCall records one call to the fake MessageBoxA. A null pointer is stored as "" in text or
// caption, so nullText and nullCaption are what tell a null apart from a real empty string.
struct BoxCall {
    WindowHandle owner = nullptr;
    std::string text;
    std::string caption;
    bool nullText = false;
    bool nullCaption = false;
    unsigned type = 0;
};
// g_boxes keeps every call in order, and g_answer is what the fake returns. Tests use them to
// check what the hook passed on and that it hands the answer back unchanged.
std::vector<BoxCall> g_boxes;
int g_answer = 0;

// Records its four arguments, mapping null text or caption to "" with the matching flag set, and
// returns g_answer.
int ZK_STDCALL FakeMessageBoxA(WindowHandle owner, const char* text, const char* caption,
                               unsigned type) {
    g_boxes.push_back({owner, text ? text : "", caption ? caption : "", text == nullptr,
                       caption == nullptr, type});
    return g_answer;
}

// The fake is installed only after the base SetUp has reset the shared state. It is removed before
// the base TearDown, so no later test finds g_underlyingMessageBox still pointing at
// FakeMessageBoxA.
class LengthWarningTest : public test::PluginStateTest {
  protected:
    void SetUp() override {
        PluginStateTest::SetUp();
        // g_boxes is a global, so calls from an earlier test would otherwise still be counted
        // here.
        g_boxes.clear();
        g_underlyingMessageBox = &FakeMessageBoxA;
    }
    void TearDown() override {
        g_underlyingMessageBox = nullptr;
        PluginStateTest::TearDown();
    }
};

constexpr unsigned kMbOkIconWarning = 0x30;
constexpr unsigned kMbYesNoCancelDefButton2 = 0x103;
constexpr int kIdOk = 1;
constexpr int kIdNo = 7;

// "Wiadomość może mieć najwyżej 2000 znaków", as the messenger words it.
const std::string kMessengerWarning =
    "Wiadomo\x9C\xE6 mo\xBF"
    "e mie\xE6 najwy\xBF"
    "ej 2000 znak\xF3"
    "w";

// Every case must produce exactly one box that shows the plugin's text and the caption
// "Zamkowiec". The owner and type are passed on, and the fake's answer comes back. The second and
// third cases show that a text only containing the trigger, for example "Limit: 2000 znakowy
// tekst", is replaced too, whatever its type.
TEST_F(LengthWarningTest, TheMessengersWarningIsReplacedWithItsTypeAndAnswerKept) {
    const WindowHandle owner = test::SomeWindow(3);
    struct Case {
        std::string text;
        unsigned type;
        int answer;
    };
    const Case cases[] = {
        {kMessengerWarning, kMbOkIconWarning, kIdOk},
        {"2000 znak", 0, kIdOk},
        {"Limit: 2000 znakowy tekst", kMbYesNoCancelDefButton2, kIdNo},
    };
    // Whether the plugin is active or not does not matter.
    for (const int active : {0, 1}) {
        SetActive(active);
        for (const Case& c : cases) {
            // Failures name the case and whether the plugin was active, since each case runs
            // twice.
            SCOPED_TRACE(c.text + (active != 0 ? ", active" : ", inactive"));
            g_boxes.clear();
            g_answer = c.answer;
            EXPECT_EQ(c.answer, MessageBoxHook(owner, c.text.c_str(), "Gadu-Gadu", c.type));
            // ASSERT rather than EXPECT, so that g_boxes[0] is never read when no box was shown.
            ASSERT_EQ(1u, g_boxes.size());
            EXPECT_EQ(owner, g_boxes[0].owner);
            EXPECT_EQ(texts::kLengthWarningText, g_boxes[0].text);
            EXPECT_EQ("Zamkowiec", g_boxes[0].caption);
            EXPECT_EQ(c.type, g_boxes[0].type);
        }
    }
}

// Texts close to the trigger must reach MessageBoxA unchanged: other letter case, two spaces or
// none, another number, or an empty text. So the match is case-sensitive and exact about the
// single space.
TEST_F(LengthWarningTest, OtherBoxesPassThroughUnchanged) {
    const char* const texts[] = {
        "Wiadomo\x9C\xE6 jest za d\xB3uga",  // too long, in other words
        "2000 ZNAK\xD3W",                    // other case
        "2000 Znak\xF3w",
        "2000  znak\xF3w",
        "2000znak\xF3w",
        "1356 znak\xF3w",
        "",
    };
    // Whatever the underlying function returns, the hook must return it as is.
    g_answer = 4;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        g_boxes.clear();
        EXPECT_EQ(4, MessageBoxHook(nullptr, text, "Gadu-Gadu", 0x5));
        ASSERT_EQ(1u, g_boxes.size());
        EXPECT_EQ(text, g_boxes[0].text);
        EXPECT_EQ("Gadu-Gadu", g_boxes[0].caption);
        EXPECT_EQ(0x5u, g_boxes[0].type);
    }
    // A null text or caption reaches MessageBoxA as null.
    g_boxes.clear();
    // The hook must not read or substitute a null text or caption. It passes both on, and the
    // fake's answer still comes back.
    EXPECT_EQ(4, MessageBoxHook(nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_TRUE(g_boxes[0].nullText);
    EXPECT_TRUE(g_boxes[0].nullCaption);
}

// With g_underlyingMessageBox null, the hook returns 0 and shows nothing, even for the text it
// would otherwise replace.
TEST_F(LengthWarningTest, WithoutUnderlyingFunctionNothingIsShown) {
    g_underlyingMessageBox = nullptr;
    EXPECT_EQ(0, MessageBoxHook(nullptr, kMessengerWarning.c_str(), "Gadu-Gadu", 0));
    EXPECT_TRUE(g_boxes.empty());
}

// ---- Texts --------------------------------------------------------------------------

TEST(ChatUiTexts, ReadAsTheirPolishForms) {
    // Each Windows-1250 byte constant is paired with its readable UTF-8 form. The bytes are
    // converted through test::Utf8ByIconv, not through the plugin's own table.
    const struct {
        const char* bytes;
        const char* readable;
    } texts[] = {
        {texts::kSendMyKeyLabel, "Wyślij mój klucz"},
        {texts::kDontEncryptLabelPrefix, "Nie szyfruj do "},
        {texts::kDecryptClipboardLabel, "Odszyfruj zawartość schowka"},
        {texts::kNoContactKeyText,
         "Poproś rozmówce o przysłanie swojego klucza publicznego (opcja z menu kontekstowego "
         "wywoływanego prawym klawiszem myszy w oknie rozmowy"},
        {texts::kNoContactKeyCaption,
         "Nie można szyfrować do tej osoby bez posiadania jej klucza publicznego"},
        {texts::kNoContactKeyNotice, "ZAMKOWIEC: brak klucza publicznego"},
        {texts::kDecryptedClipboardCaption, "Wiadomość odszyfrowana kluczem prywatnym"},
        {texts::kSendKeyFailed, "Nie udało się wysłać klucza publicznego."},
        {texts::kOwnKeyFileUnusable,
         "Plik pub.pem z kluczem publicznym jest uszkodzony lub za długi, by go wysłać."},
        {texts::kLengthWarningTrigger, "2000 znak"},
        {texts::kLengthWarningText, "Tekst nie może być dłuższy niż 1356 znaków"},
        {texts::kLengthWarningCaption, "Zamkowiec"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(t.readable, test::Utf8ByIconv(t.bytes));
    }
    // The messenger's own warning, as the testbed words it, is recognised.
    EXPECT_EQ("Wiadomość może mieć najwyżej 2000 znaków", test::Utf8ByIconv(kMessengerWarning));
    // IsLengthWarning works on the Windows-1250 bytes, as the messenger passes them to
    // MessageBoxA.
    EXPECT_TRUE(IsLengthWarning(kMessengerWarning.c_str()));
}

}  // namespace
}  // namespace zk
