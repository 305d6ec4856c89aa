// OpenSSL loaded at its first call instead of linked, for the programs that
// use it only for authenticated time (NTS): the tray program and tidewell-sntp.
// Until then neither maps libssl and libcrypto: a plain query of the client
// maps only the C library and libm, and the tray program stays as small as a
// bare tray until the first NTS synchronization. Each function here has
// OpenSSL's own name and signature (the compiler holds them to OpenSSL's
// headers) and forwards to the function of that name in libssl.so.3 or the
// libcrypto.so.3 it brings along. The executables are linked with this file
// instead of OpenSSL, so an OpenSSL function the authenticated-time code
// starts to call and that is missing here fails the link rather than the run.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kLibrary[] = "libssl.so.3";

void WriteError(const char* text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

// Without the library nothing of authenticated time can run, and the caller
// has no way to hear it from these signatures: the program ends as a failed
// query does.
[[noreturn]] void Unavailable(const char* why) {
  WriteError(program_invocation_short_name);
  WriteError(": authenticated time (NTS) needs OpenSSL 3 (");
  WriteError(kLibrary);
  WriteError("): ");
  WriteError(why ? why : "not found");
  WriteError("\n");
  _exit(1);
}

void* Symbol(const char* name) {
  // dlsym on libssl also finds the functions of libcrypto, which it depends on.
  static void* const library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) Unavailable(dlerror());
  void* function = dlsym(library, name);
  if (!function) Unavailable(dlerror());
  return function;
}

template <typename F>
struct TReturnOf;
template <typename R, typename... Args>
struct TReturnOf<R(Args...)> {
  using Type = R;
};

}  // namespace

// Defines `name` with the given parameters, passing `args` on to the library's
// function of that name (looked up once).
#define TW_FORWARD(name, params, args)                                               \
  extern "C" TReturnOf<decltype(::name)>::Type name params {                         \
    static const auto function = reinterpret_cast<decltype(&::name)>(Symbol(#name)); \
    return function args;                                                            \
  }

// libcrypto
TW_FORWARD(ERR_clear_error, (void), ())
TW_FORWARD(ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
TW_FORWARD(ERR_get_error, (void), ())
TW_FORWARD(RAND_bytes, (unsigned char* buf, int num), (buf, num))
TW_FORWARD(X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),
           (param, ipasc))
TW_FORWARD(X509_VERIFY_PARAM_set_time, (X509_VERIFY_PARAM * param, time_t t), (param, t))

// libssl
TW_FORWARD(TLS_client_method, (void), ())
TW_FORWARD(SSL_CTX_new, (const SSL_METHOD* meth), (meth))
TW_FORWARD(SSL_CTX_free, (SSL_CTX * ctx), (ctx))
TW_FORWARD(SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
TW_FORWARD(SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
TW_FORWARD(SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
           (ctx, mode, callback))
TW_FORWARD(SSL_new, (SSL_CTX * ctx), (ctx))
TW_FORWARD(SSL_free, (SSL * ssl), (ssl))
TW_FORWARD(SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
TW_FORWARD(SSL_set_fd, (SSL * s, int fd), (s, fd))
TW_FORWARD(SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
TW_FORWARD(SSL_set_alpn_protos, (SSL * ssl, const unsigned char* protos, unsigned int protos_len),
           (ssl, protos, protos_len))
TW_FORWARD(SSL_get0_param, (SSL * ssl), (ssl))
TW_FORWARD(SSL_connect, (SSL * ssl), (ssl))
TW_FORWARD(SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
TW_FORWARD(SSL_get_verify_result, (const SSL* ssl), (ssl))
TW_FORWARD(SSL_get0_alpn_selected, (const SSL* ssl, const unsigned char** data, unsigned int* len),
           (ssl, data, len))
TW_FORWARD(SSL_export_keying_material,
           (SSL * s, unsigned char* out, size_t olen, const char* label, size_t llen,
            const unsigned char* context, size_t contextlen, int use_context),
           (s, out, olen, label, llen, context, contextlen, use_context))
TW_FORWARD(SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
TW_FORWARD(SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
TW_FORWARD(SSL_shutdown, (SSL * s), (s))
