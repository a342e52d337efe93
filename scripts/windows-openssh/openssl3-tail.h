/* ---- appended to the recipe's config-mingw-tail.h by scripts/windows-openssh.sh ----
 * 8.1 and 8.6 with OpenSSL 3.0: the port's config.h.vs describes the LibreSSL of its day, which
 * lacked OpenSSL 1.1's accessors, so openbsd-compat (libressl-api-compat.c, openssl-compat.h)
 * defines its own, which collide with OpenSSL's. These are what upstream's configure finds in
 * OpenSSL 3.0. */
#ifdef MINGW_OPENSSL_BUILD
#define HAVE_DH_GET0_KEY 1
#define HAVE_DH_GET0_PQG 1
#define HAVE_DH_SET0_KEY 1
#define HAVE_DH_SET0_PQG 1
#define HAVE_DH_SET_LENGTH 1
#define HAVE_DSA_GET0_KEY 1
#define HAVE_DSA_GET0_PQG 1
#define HAVE_DSA_SET0_KEY 1
#define HAVE_DSA_SET0_PQG 1
#define HAVE_DSA_SIG_GET0 1
#define HAVE_DSA_SIG_SET0 1
#define HAVE_ECDSA_SIG_GET0 1
#define HAVE_ECDSA_SIG_SET0 1
#define HAVE_EVP_MD_CTX_FREE 1
#define HAVE_EVP_MD_CTX_NEW 1
#define HAVE_EVP_PKEY_GET0_RSA 1
#define HAVE_OPENSSL_INIT_CRYPTO 1
#define HAVE_OPENSSL_VERSION 1
#define HAVE_OPENSSL_VERSION_NUM 1
#define HAVE_RSA_GET0_CRT_PARAMS 1
#define HAVE_RSA_GET0_FACTORS 1
#define HAVE_RSA_GET0_KEY 1
#define HAVE_RSA_METH_DUP 1
#define HAVE_RSA_METH_FREE 1
#define HAVE_RSA_METH_GET_FINISH 1
#define HAVE_RSA_METH_SET1_NAME 1
#define HAVE_RSA_METH_SET_FINISH 1
#define HAVE_RSA_METH_SET_PRIV_DEC 1
#define HAVE_RSA_METH_SET_PRIV_ENC 1
#define HAVE_RSA_SET0_CRT_PARAMS 1
#define HAVE_RSA_SET0_FACTORS 1
#define HAVE_RSA_SET0_KEY 1
#endif
#ifdef MINGW_OPENSSL_BUILD
#define OPENSSL_HAVE_EVPCTR 1           /* OpenSSL 3.0 has AES-CTR: no cipher-ctr.c of openbsd's own */
#endif
