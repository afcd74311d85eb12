// The HTTP adapter over our libcurl build: Schannel is its TLS, and a request to a port nobody
// listens on ends as an HttpError naming the address, at once.

#include "kelra/net/CurlHttpClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>

using kelra::CurlHttpClient;
using kelra::HttpError;

namespace {

class Winsock
{
public:
    Winsock() { m_ok = WSAStartup(MAKEWORD(2, 2), &m_data) == 0; }
    ~Winsock()
    {
        if (m_ok)
            WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;

private:
    WSADATA m_data{};
    bool m_ok = false;
};

// A loopback port that was free a moment ago: bound, read back and closed again.
unsigned short FreeLoopbackPort()
{
    Winsock winsock;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    closesocket(s);
    return port;
}

TEST(Curl, SchannelIsTheOnlyTls)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_STREQ(info->ssl_version, "Schannel");
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
}

class ClosedPort : public testing::TestWithParam<const char*>
{};

TEST_P(ClosedPort, FailsWithTheAddress)
{
    const unsigned short port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string url =
        std::string(GetParam()) + "://127.0.0.1:" + std::to_string(port) + "/active.ini";
    CurlHttpClient client;
    try {
        client.fetchText(url, {});
        FAIL() << "no error from " << url;
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ClosedPort, testing::Values("http", "https"));

} // namespace
