/*
 * Splits compact JSON Web Tokens and checks their RS256 signatures with OpenSSL. parseCompactJwt
 * comes first and keeps the exact signed text beside the decoded parts; verifyRs256WithKeySet then
 * finds the key by its id, builds an RSA public key from the key's two numbers and verifies the
 * signature over that text. Only the signature is checked: the claims, such as expiry or audience,
 * are left to the caller.
 */
#include "jwt_rs256.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace veltra::platform::detail {

namespace {

// The freeing function is a template argument, so the unique_ptr stores no function pointer, and
// each OpenSSL type is released by its own function on every return path.
template<typename T, void (*Free)(T *)>
struct JwtOpenSslDeleter
{
    void operator()(T *p) const { Free(p); }
};
template<typename T, void (*Free)(T *)>
using JwtOpenSslPtr = std::unique_ptr<T, JwtOpenSslDeleter<T, Free>>;

using JwtBignum = JwtOpenSslPtr<BIGNUM, BN_free>;
using JwtParamBuilder = JwtOpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using JwtParams = JwtOpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using JwtKeyContext = JwtOpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using JwtKey = JwtOpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using JwtDigestContext = JwtOpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Decoding stops at the first character outside the base64url alphabet instead of skipping it, so
// damaged text gives none rather than other bytes.
std::optional<QByteArray> jwtBase64UrlDecode(const QByteArray &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

std::unexpected<PlatformError> jwtRefusal(const char *reason)
{
    return platformError(QStringLiteral("invalid-credential"), QString::fromLatin1(reason));
}

// Reads the bytes with the most significant first, as key sets hold them: 01 00 01 becomes 65537.
// The result is null when OpenSSL cannot allocate the number.
JwtBignum jwtBignum(const QByteArray &bigEndian)
{
    return JwtBignum(BN_bin2bn(reinterpret_cast<const unsigned char *>(bigEndian.constData()),
                               int(bigEndian.size()), nullptr));
}

// Builds the key through OpenSSL's parameter interface: the numbers go into a builder, the builder
// gives a parameter array, and the key is made from that. A null result means that some step
// failed. `n` and `e` must stay alive until the array is made, because the builder only refers to
// them.
JwtKey jwtRsaPublicKey(const QByteArray &modulus, const QByteArray &exponent)
{
    const JwtBignum n = jwtBignum(modulus);
    const JwtBignum e = jwtBignum(exponent);
    const JwtParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
        return {};
    }
    const JwtParams params(OSSL_PARAM_BLD_to_param(builder.get()));
    const JwtKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0) {
        return {};
    }
    // OpenSSL hands the new key out through a raw pointer; the JwtKey returned below takes over
    // its ownership.
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        return {};
    }
    return JwtKey(key);
}

} // namespace

std::optional<CompactJwt> parseCompactJwt(const QString &token)
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    // split keeps empty parts, so a token ending in a dot still counts as three, with an empty
    // signature that cannot verify later.
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto header = jwtBase64UrlDecode(parts.at(0));
    const auto claims = jwtBase64UrlDecode(parts.at(1));
    const auto signature = jwtBase64UrlDecode(parts.at(2));
    if (!header || !claims || !signature) {
        return std::nullopt;
    }
    const QJsonDocument headerJson = QJsonDocument::fromJson(*header);
    const QJsonDocument claimsJson = QJsonDocument::fromJson(*claims);
    if (!headerJson.isObject() || !claimsJson.isObject()) {
        return std::nullopt;
    }
    // The signature covers the encoded text as it was sent. Writing the JSON out again could
    // change spacing or key order, so the original parts are joined.
    return CompactJwt {headerJson.object(), claimsJson.object(), parts.at(0) + '.' + parts.at(1), *signature};
}

PlatformResult<void> verifyRs256WithKeySet(const CompactJwt &jwt, const QJsonObject &keySet)
{
    // The algorithm is fixed here and not chosen by the token, so a header naming "none" or
    // "HS256" is refused before any key is looked at.
    if (jwt.header.value(QStringLiteral("alg")).toString() != QLatin1String("RS256")) {
        return jwtRefusal("The id token is not signed with RS256.");
    }
    const QString kid = jwt.header.value(QStringLiteral("kid")).toString();
    const QJsonArray keys = keySet.value(QStringLiteral("keys")).toArray();
    for (const QJsonValue &entry : keys) {
        const QJsonObject key = entry.toObject();
        // Entries of another key type or id are passed over. The first match decides: a failure
        // with it is returned and later entries are not tried.
        if (key.value(QStringLiteral("kty")).toString() != QLatin1String("RSA")
            || key.value(QStringLiteral("kid")).toString() != kid) {
            continue;
        }
        const auto modulus = jwtBase64UrlDecode(key.value(QStringLiteral("n")).toString().toLatin1());
        const auto exponent = jwtBase64UrlDecode(key.value(QStringLiteral("e")).toString().toLatin1());
        if (!modulus || !exponent) {
            return jwtRefusal("The provider's signing key is malformed.");
        }
        const JwtKey publicKey = jwtRsaPublicKey(*modulus, *exponent);
        const JwtDigestContext digest(EVP_MD_CTX_new());
        if (!publicKey || !digest
            || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) != 1) {
            return jwtRefusal("The provider's signing key is unusable.");
        }
        const int verified = EVP_DigestVerify(
            digest.get(), reinterpret_cast<const unsigned char *>(jwt.signature.constData()),
            size_t(jwt.signature.size()), reinterpret_cast<const unsigned char *>(jwt.signingInput.constData()),
            size_t(jwt.signingInput.size()));
        // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative number for an
        // error, so testing for non-zero would accept errors.
        if (verified != 1) {
            return jwtRefusal("The id token's signature does not verify.");
        }
        return {};
    }
    return jwtRefusal("The id token is signed with a key the provider does not publish.");
}

} // namespace veltra::platform::detail
