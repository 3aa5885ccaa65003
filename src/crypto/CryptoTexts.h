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

}  // namespace zk::texts
