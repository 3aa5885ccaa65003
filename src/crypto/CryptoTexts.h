#pragma once
// The texts that the key store shows the user, as Windows-1250 bytes. Each
// has its readable form beside it.

namespace zk::texts {

// "Generacja 1024 bitowych kluczy RSA"
inline constexpr char kKeyGenerationNotice[] = "Generacja 1024 bitowych kluczy RSA";

// "Generacja 1024 bitowych kluczy RSA. Wcisnij OK"
inline constexpr char kKeyGenerationMessage[] = "Generacja 1024 bitowych kluczy RSA. Wcisnij OK";

// "Nie moge otworzyc pliku pub.pem z kluczem publicznym"
inline constexpr char kCannotOpenPublicKey[] =
    "Nie moge otworzyc pliku pub.pem z kluczem publicznym";

// Key generation or the repair of pub.pem could not write its files:
// "ZAMKOWIEC: nie można zapisać kluczy RSA w profilu (brak miejsca na dysku
// lub brak prawa zapisu). Ponowna próba przy następnej zmianie profilu."
inline constexpr char kCannotWriteKeys[] =
    "ZAMKOWIEC: nie mo\xBFna zapisa\xE6 kluczy RSA w profilu (brak miejsca na dysku lub brak "
    "prawa zapisu). Ponowna pr\xF3"
    "ba przy nast\xEApnej zmianie profilu.";

// A decryption could not read private.pem:
// "ZAMKOWIEC: nie można odczytać klucza prywatnego z pliku private.pem.
// Zaszyfrowane wiadomości nie będą odszyfrowane."
inline constexpr char kCannotReadPrivateKey[] =
    "ZAMKOWIEC: nie mo\xBFna odczyta\xE6 klucza prywatnego z pliku private.pem. Zaszyfrowane "
    "wiadomo\x9C"
    "ci nie b\xEA"
    "d\xB9 odszyfrowane.";

}  // namespace zk::texts
