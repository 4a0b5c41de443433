#pragma once

namespace corvend::services {

// Loads the platform settings and registers the script types of the back-end services:
// CorvendPlatformUrl (read-only, both contexts, without the identity key), HttpResponse,
// HttpManager and InternalHttpManager (Protected only). Safe to call again.
void RegisterServices();

}  // namespace corvend::services
