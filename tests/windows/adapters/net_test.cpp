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

// A loopback port bound and held without listening: connections to it are refused for as
// long as the object lives, and no other program can take the port meanwhile.
class HeldPort
{
public:
    HeldPort()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~HeldPort()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    unsigned short port() const { return m_port; }

private:
    Winsock m_winsock; // first in, last out
    SOCKET m_socket = INVALID_SOCKET;
    unsigned short m_port = 0;
};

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
    const HeldPort held;
    const unsigned short port = held.port();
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
