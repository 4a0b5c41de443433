#pragma once

namespace corvend::cli {

// Fills the login handshake's accounts part (net::LoginServices) from the saved session
// and the platform settings: the saved refresh token, its exchange for an identity token
// and the game coordinator's URL.
void InstallAccountLogin();

}  // namespace corvend::cli
