#pragma once
// Scenarios of users chatting through the relay that run the same with the
// native messengers and with the Windows ones under wine: each takes the
// options of its conversation (the launcher, the reading mode) and reports
// through GoogleTest's assertions.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChatE2eSession.h"

namespace zk::test {

// The history of a chat window, unquoted (texts in UTF-8).
std::string HistoryOf(User& user, const std::string& window);

// Each of `entries` occurs in `text` exactly once, each after the one before.
void ExpectEachOnceInOrder(const std::string& text, const std::vector<std::string>& entries);

// The relay writes in random pieces with pauses, cutting headers and bodies
// anywhere: each of `count` encrypted messages from Ala, which Bartek's plugin
// decrypts (some through a renewed session key), arrives once, whole, in
// order. `options.relay` is set here.
void FragmentedDelivery(Options options, int count);

// The relay cuts Bartek's third message (after Ala's key and one message) in
// half and closes the connection: the messenger sees the stream end between
// packets, shows nothing of the half message, and after a new login the
// message sent meanwhile arrives decrypted. `options.relay` is set here.
void ConnectionClosedInsideAMessage(Options options);

// The relay stops inside Bartek's third message (after Ala's key and one
// message), and Bartek's messenger gives up the connection while the body
// arrives and connects again (the system hands it the same socket handle):
// the login completes, the half message is never shown, and the message Ala
// sends then arrives decrypted. `options.relay` is set here.
void ConnectedAgainWhileAMessageArrives(Options options);

// The relay stops reading from Ala for a while after her first message; she
// writes on in clear (her socket soon takes only parts of packets, and her
// messenger sends the rest once it is writable) and then sends her key from
// the chat's menu. The key never lands inside one of her packets: it goes at
// a packet boundary, or she is told it was not sent. Once the relay reads
// again, Bartek gets every message once, whole, in order, and her connection
// stays up. `options.relay` is set here, and a small send buffer for both.
void KeySentWhileTheServerDoesNotRead(Options options);

// Bartek's key cannot be stored at Ala's end, and the box that says so stays
// open while Bartek writes on, encrypted and then in clear. A messenger that
// reads on its window thread shows each message while the box is open; in
// the end every message is shown once, in order, and both messengers still
// chat both ways.
void MessagesArriveWhileABoxIsOpen(const Options& options, bool readsOnTheWindowThread);

// What keeps Ala's settings file from being replaced: put in its way before
// Bartek's key comes, taken away at the end of the test.
struct SettingsObstacle {
    std::function<void(const std::filesystem::path& settings)> put;
    std::function<void()> remove = [] {};
};

// A directory in the settings file's place.
SettingsObstacle ADirectoryInPlaceOfTheSettings();

// Ala's settings file cannot be replaced (`obstacle`) when Bartek's key
// arrives, followed by a text in clear. The box that says the settings were
// not saved comes once the receive hook holds nothing of the socket, and Ala
// leaves it open: a messenger that reads on its window thread shows the key
// notice and the marked text meanwhile. The settings file is as it was and
// nothing half-written is left beside it; the key file and the switch are
// kept: the padlock closes and Ala's reply goes encrypted.
void KeyArrivesWhileTheSettingsCannotBeSaved(
    const Options& options, bool readsOnTheWindowThread,
    const SettingsObstacle& obstacle = ADirectoryInPlaceOfTheSettings());

// Ala chats with Bartek and Celina at once, in two windows of one messenger,
// encrypting to one of them and then to the other: the padlock, the input
// limit and the context menu of each window follow its own contact, and
// interleaved traffic lands in the right window, encrypted or not as that
// window shows.
void TwoChatsFollowTheirOwnContacts(const Options& options);

// Ala switches to a second profile that encrypts to Bartek, holds his key and
// has a marker of its own, but no key pair yet: the switch waits in its key
// generation's box ("Generacja 1024 bitowych kluczy RSA. Wcisnij OK"), held
// open, while Bartek's key and a text in clear arrive and Ala chooses "Nie
// szyfruj do Bartek" in her chat with him (a box is modal only to its owner).
// All of it is the first profile's: its marker, its record, its file. The
// second profile's file stays byte for byte as it was, no alarm about the
// private key is raised, and once the box is answered the second profile is
// in use whole: the closed padlock, its marker, Ala's text encrypted on the
// wire.
void SwitchWaitsInItsKeyGenerationBox(const Options& options);

}  // namespace zk::test
