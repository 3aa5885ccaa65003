// The real plugin in stand-in messengers that behave as a messenger driven by
// its window thread does, end to end through the relay: a box of the plugin
// held open while messages arrive (the messenger reads its socket from inside
// the box's message loop, through the plugin's receive hook), and one
// messenger with two chats open at once. In both reading modes.

#include <gtest/gtest.h>

#include "ChatE2eScenarios.h"
#include "ChatE2eSession.h"

namespace zk {
namespace {

class ChatRealismE2e : public test::ReadingModeTest {
  protected:
    test::Options Chat() const {
        test::Options options;
        options.messenger = Reading();
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, ChatRealismE2e, testing::ValuesIn(test::kReadingModes),
                         test::ReadingModeName);

// The box that tells Ala her plugin could not store Bartek's key stays open
// while Bartek writes on, encrypted and in clear; reading on its window
// thread, the messenger shows each message meanwhile. Every message is shown
// once, in order, and both go on chatting.
TEST_P(ChatRealismE2e, MessagesArriveWhileTheKeyFileBoxIsOpen) {
    test::MessagesArriveWhileABoxIsOpen(Chat(), ReadsOnTheWindowThread());
}

// A profile switch waits in its key generation's box while Bartek's key and
// a text arrive and Ala chooses "Nie szyfruj do Bartek" in their chat: all of
// it belongs to the profile left, and the next one comes into use whole.
TEST_P(ChatRealismE2e, SwitchWaitsInItsKeyGenerationBox) {
    test::SwitchWaitsInItsKeyGenerationBox(Chat());
}

// Bartek's messenger connects again while a message body is still arriving
// on its old connection, and gets the same socket handle.
TEST_P(ChatRealismE2e, ConnectedAgainWhileAMessageArrives) {
    test::ConnectedAgainWhileAMessageArrives(Chat());
}

// A messenger that peeks at each header and body before it reads them, over a
// relay that cuts packets anywhere: every message arrives, none is stuck.
TEST(ChatPeekingE2e, FragmentedDeliveryToAMessengerThatPeeks) {
    test::Options options;
    options.messenger = {"--reading", "poll", "--peek"};
    test::FragmentedDelivery(options, 150);
}

// A server that stops reading while the messenger writes on and its user
// sends the key: whole packets on the wire, in the order they went.
TEST(ChatSlowServerE2e, KeySentWhileTheServerDoesNotRead) {
    test::Options options;
    options.messenger = {"--reading", "poll"};
    test::KeySentWhileTheServerDoesNotRead(options);
}

// Bartek's key arrives while Ala's settings file cannot be replaced: the
// box that says so comes once, after the receive hook has let go of the
// socket, and the messenger reads on from inside it; key and switch are kept.
TEST_P(ChatRealismE2e, KeyArrivesWhileTheSettingsCannotBeSaved) {
    test::KeyArrivesWhileTheSettingsCannotBeSaved(Chat(), ReadsOnTheWindowThread());
}

// Ala with chats to Bartek and Celina open at once: each window's padlock,
// input limit and context menu follow its own contact as Ala switches
// encryption to one and then the other, and interleaved traffic lands in the
// right window, encrypted as that window shows.
TEST_P(ChatRealismE2e, TwoChatsFollowTheirOwnContacts) {
    test::TwoChatsFollowTheirOwnContacts(Chat());
}

}  // namespace
}  // namespace zk
