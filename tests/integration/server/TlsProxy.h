#pragma once
// TLS in front of a test's dunmere: two certificate authorities made with openssl ("good", which
// signs the proxy's certificate for localhost and 127.0.0.1, and "other", which signs nothing the
// proxy shows) and a real nginx on a free loopback port passing every request on to the server's
// plain HTTP port, as the README sets it up. nginx runs as nobody when the test runs as root.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "DunmereProcess.h"
#include "TestProcess.h"

namespace dunmere::test {

class TlsProxy {
public:
    // Throws std::runtime_error when openssl fails or nginx is not serving within 20 s; `serving`
    // says whether it is (the test's own request through the proxy).
    TlsProxy(int serverPort, const std::function<bool(const TlsProxy&)>& serving);
    ~TlsProxy();

    int port() const { return m_port; }
    std::string baseUrl() const { return "https://localhost:" + std::to_string(m_port); }
    // "good" or "other": the authority's certificate, to trust.
    std::filesystem::path authority(const std::string& name) const;
    std::filesystem::path serverKey() const { return m_tls.path() / "good-server.key"; }

private:
    TempDir m_tls, m_folder;
    int m_port = 0;
    std::unique_ptr<tr::test::TestProcess> m_nginx;
};

} // namespace dunmere::test
