// 100 sequential 2 KB SOAP posts to the test portal over HTTPS, through the
// HTTP stack and through a bare libcurl easy loop with the same options (a
// fresh handle and connection per post, TLS 1.2 or newer, the portal's
// certificate trusted, the SOAP headers), and through a second loop that
// trusts the system bundle as well, as the stack does. Both talk to one portal process
// in the same run; the ratio is the stack's time over the loop's.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "RatioReporter.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelCurlGlobal.h"
#include "ZelOs.h"
#include "ZelWinHttpStack.h"

namespace {

const int kPosts = 100;
std::string g_folder;
std::string g_url;

std::string Envelope()
{
    std::string body = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                       "<soapenv:Body>\n<Ping>\n";
    while (body.size() < 2000)
        body += "<item>0123456789abcdef0123456789abcdef</item>\n";
    return body + "</Ping>\n</soapenv:Body>\n</soapenv:Envelope>\n";
}

size_t Discard(char *, size_t size, size_t count, void *) { return size * count; }

void BM_HttpStackPost(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetMalloc();
    ZelHttpStack *stack = ZelWinHttpStackCreate(a);
    ZelHttpPropertyMap properties;
    ZelHttpPropertyMapConstruct(a, a, &properties);
    ZelHttpPropertyMapInsert("Connection", &properties, "Secure");
    ZelHttpPropertyMapInsert("Certificate", &properties, (g_folder + "/portal.pem").c_str());
    ZelHttpPropertyMapInsert("SoapAction", &properties, "x");
    ZelHttpPropertyMapInsert("User-Agent", &properties, "SarvoDesktop");
    const std::string envelope = Envelope();
    ZelString url, body;
    ZelStringConstructCStr(&url, g_url.c_str(), a);
    ZelStringConstructCStr(&body, envelope.c_str(), a);
    for (auto _ : state)
    {
        ZelHttpSession *session = stack->operations->sessionCreate(stack, &url, a);
        ZelHttpResponse response;
        ZelHttpResponseConstruct(&response, a);
        if (!session->operations->sendRequest(session, &body, &properties, &response))
            state.SkipWithError("the post failed");
        ZelHttpResponseDestruct(&response);
        ZelWinHttpSessionDelete(session);
    }
    ZelStringDestruct(&url);
    ZelStringDestruct(&body);
    ZelHttpPropertyMapDestruct(&properties);
    ZelAllocatorDeallocate(a, stack, sizeof(ZelHttpStack));
}
BENCHMARK(BM_HttpStackPost)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stack trusts the system bundle as well as the configured file; the
// second loop does too, reading both for every post as a plain libcurl
// program would (the bundle through CURLOPT_CAINFO, the file in the context
// hook). The first trusts the portal's certificate alone.
CURLcode AddPortalCa(CURL *, void *context, void *)
{
    const std::string ca = g_folder + "/portal.pem";
    return SSL_CTX_load_verify_locations(static_cast<SSL_CTX *>(context), ca.c_str(), nullptr) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

void CurlEasyPosts(benchmark::State &state, bool systemBundle)
{
    const std::string envelope = Envelope();
    const std::string ca = g_folder + "/portal.pem";
    for (auto _ : state)
    {
        CURL *curl = curl_easy_init();
        struct curl_slist *headers = curl_slist_append(nullptr, "SOAPAction: \"x\"");
        headers = curl_slist_append(headers, "Content-Type: text/xml;charset=UTF-8");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, g_url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "SarvoDesktop");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)envelope.size());
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
        if (systemBundle)
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddPortalCa);
        else
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            state.SkipWithError("the post failed");
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
}

void BM_CurlEasyPost(benchmark::State &state) { CurlEasyPosts(state, false); }
BENCHMARK(BM_CurlEasyPost)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlEasyPostSystemBundle(benchmark::State &state) { CurlEasyPosts(state, true); }
BENCHMARK(BM_CurlEasyPostSystemBundle)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize() || !ZelCurlGlobalInitialize())
        return 1;
    char pattern[] = "/tmp/zel-http-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_folder = pattern;
    const std::string dir = ZEL_TEST_PORTAL_DIR;
    if (system(("/usr/bin/python3 '" + dir + "/makecerts.py' '" + g_folder + "'").c_str()) != 0)
        return 1;
    int result = 0;
    {
        zeltlstest::ChildProcess portal({"/usr/bin/python3", dir + "/testportal.py", "--cert", g_folder + "/portal.pem",
                                         "--key", g_folder + "/portal.key"});
        int port = portal.WaitForNumberAfter("{\"listening\": ");
        if (port == 0)
            return 1;
        g_url = "https://localhost:" + std::to_string(port) + "/SarvoPortalUserService";
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatio("BM_HttpStackPost", "BM_CurlEasyPost", "http_stack 2 KB HTTPS posts (goal <= 1.1)");
        reporter.PrintRatio("BM_HttpStackPost", "BM_CurlEasyPostSystemBundle",
                            "http_stack 2 KB HTTPS posts against a loop that also trusts the system bundle");
        benchmark::Shutdown();
    }
    system(("rm -rf '" + g_folder + "'").c_str());
    ZelOsUninitialize();
    return result;
}
