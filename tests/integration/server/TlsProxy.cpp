#include "TlsProxy.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "Wait.h"

namespace dunmere::test {

namespace {

namespace fs = std::filesystem;
using tr::test::runCommand;

constexpr uid_t kNobody = 65534;

void runOrThrow(const std::vector<std::string>& argv) {
    if (runCommand(argv).status != 0) {
        throw std::runtime_error("command failed: " + argv.front() + " " + argv.at(1));
    }
}

// A certificate authority and a certificate it signs for localhost and 127.0.0.1.
void makeAuthority(const fs::path& folder, const std::string& name) {
    const std::string d = folder.string() + "/" + name;
    runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", d + "-ca.key", "-out", d + "-ca.crt", "-subj", "/CN=" + name + " test CA", "-days", "2"});
    runOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                d + "-server.key", "-out", d + "-server.csr", "-subj", "/CN=localhost"});
    std::ofstream(d + "-ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    runOrThrow({"openssl", "x509", "-req", "-in", d + "-server.csr", "-CA", d + "-ca.crt", "-CAkey", d + "-ca.key",
                "-CAcreateserial", "-out", d + "-server.crt", "-days", "2", "-extfile", d + "-ext.cnf"});
}

} // namespace

TlsProxy::TlsProxy(int serverPort, const std::function<bool(const TlsProxy&)>& serving) {
    makeAuthority(m_tls.path(), "good");
    makeAuthority(m_tls.path(), "other");
    const fs::path dir = m_folder.path();
    m_port = freePort();
    const std::string good = m_tls.path().string() + "/good";
    std::ofstream(dir / "nginx.conf")
        << "worker_processes 1;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
        << (dir / "error.log").string() << ";\nevents {}\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << (dir / "body").string() << ";\n  proxy_temp_path "
        << (dir / "proxy").string() << ";\n  fastcgi_temp_path " << (dir / "fcgi").string()
        << ";\n  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n  scgi_temp_path " << (dir / "scgi").string()
        << ";\n  client_max_body_size 64m;\n  server {\n    listen 127.0.0.1:" << m_port << " ssl;\n"
        << "    ssl_certificate " << good << "-server.crt;\n    ssl_certificate_key " << good << "-server.key;\n"
        << "    location / {\n      proxy_pass http://127.0.0.1:" << serverPort << ";\n"
        << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
        << "      proxy_set_header Host $host:$server_port;\n      proxy_set_header X-Real-IP $remote_addr;\n"
        << "    }\n  }\n}\n";
    std::vector<std::string> argv{"nginx", "-e", (dir / "error.log").string(), "-p", dir.string(), "-c",
                                  (dir / "nginx.conf").string(), "-g", "daemon off;"};
    if (::geteuid() == 0) {
        // nginx needs to read the key and write its folder; nothing else of the test.
        for (const fs::path& p : {m_tls.path(), dir}) {
            for (const auto& entry : fs::recursive_directory_iterator(p)) {
                if (::chown(entry.path().c_str(), kNobody, kNobody) != 0) {
                    throw std::runtime_error("cannot hand " + entry.path().string() + " to nobody");
                }
            }
            if (::chown(p.c_str(), kNobody, kNobody) != 0) {
                throw std::runtime_error("cannot hand " + p.string() + " to nobody");
            }
        }
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    m_nginx = std::make_unique<tr::test::TestProcess>(argv);
    if (!tr::test::waitUntil([&] { return serving(*this); }, std::chrono::seconds(20))) {
        throw std::runtime_error("nginx did not start");
    }
}

TlsProxy::~TlsProxy() {
    m_nginx.reset();
}

fs::path TlsProxy::authority(const std::string& name) const {
    return m_tls.path() / (name + "-ca.crt");
}

} // namespace dunmere::test
