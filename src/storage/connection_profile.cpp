/*
 * Keeps one connection profile in two files: a key, and a line of four fields whose last is the
 * encrypted password. open_key has to succeed first, because save refuses to run without cipher_
 * and load cannot decrypt the password without it. save encrypts, joins, encodes and replaces the
 * file; load takes the same steps backwards. The helpers throw, and the public methods of
 * ProfileStore turn those exceptions into failed results.
 */
#include "storage/connection_profile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/file_writes.h"
#include "platform/platform.h"
#include "storage/fernet.h"

namespace tavimor {

namespace fs = std::filesystem;

std::string load_or_create_key(const fs::path& key_file) {
    std::error_code ec;
    // A key is generated only when the file is absent. An existing file with a bad key throws and
    // is left alone, since tokens made with one key cannot be decrypted with another.
    if (!fs::exists(key_file, ec)) {
        const std::string key = Fernet::generate_key();
        // The key guards the saved password: only its owner may read it.
        create_owner_only_file(key_file, key);
        return key;
    }
    std::ifstream in(key_file, std::ios::binary);
    if (!in) throw std::runtime_error(platform::errno_text(errno, key_file));
    std::string key((std::istreambuf_iterator<char>(in)), {});
    // Built only to validate the key; open_key makes the cipher that is kept.
    Fernet check(key);  // throws InvalidKey
    return key;
}

std::string to_system_code_page(const QString& text) {
    QStringEncoder encoder(QStringConverter::System);
    QByteArray bytes = encoder.encode(text);
    // Has to follow the conversion, which is what sets the error state. Without it a character the
    // code page lacks would be saved as a substitute.
    if (encoder.hasError()) throw std::runtime_error("a character cannot be written in the system's code page");
    return bytes.toStdString();
}

QString from_system_code_page(const std::string& bytes) {
    QStringDecoder decoder(QStringConverter::System);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        throw std::runtime_error("the file holds bytes that are not text in the system's code page");
    return text;
}

QString profile_line(const QString& server, const QString& basedn, const QString& admin, const QString& token) {
    return server + "|" + basedn + "|" + admin + "|" + token;
}

// Empty parts are kept, so "||admin|token" still has four fields.
QStringList profile_fields(const QString& line) { return line.split('|'); }

Result<Done> ProfileStore::open_key() {
    try {
        cipher_.emplace(load_or_create_key(key_file_));
    } catch (const std::exception& e) {
        // load_or_create_key can throw before emplace touches cipher_, so this reset is what drops
        // the cipher of an earlier successful call.
        cipher_.reset();
        return Result<Done>::failed(QString::fromStdString(e.what()));
    }
    return done();
}

Result<Done> ProfileStore::save(const QString& server, const QString& basedn, const QString& admin,
                                const std::string& password) const {
    const QString failure = "Failed to save credentials: ";
    if (!cipher_)
        return Result<Done>::failed(failure + "no usable key for saved credentials (" +
                                    QString::fromStdString(key_file_.string()) + ")");
    try {
        // A Fernet token is URL-safe base64, so it never contains the "|" that separates the
        // fields.
        const std::string token = cipher_->encrypt(password);
        const QString line = profile_line(server, basedn, admin, QString::fromStdString(token));
        // Written beside and renamed, so a failed save keeps the previous profile;
        // readable by its owner only, since it holds the password token.
        replace_file_atomically(config_file_, to_system_code_page(line), 0600);
    } catch (const std::exception& e) {
        return Result<Done>::failed(failure + QString::fromStdString(e.what()));
    }
    return done();
}

Result<std::optional<ProfileStore::Saved>> ProfileStore::load() const {
    using Loaded = Result<std::optional<Saved>>;
    std::error_code ec;
    if (!fs::exists(config_file_, ec)) return Loaded::found(std::nullopt);
    try {
        std::ifstream in(config_file_, std::ios::binary);
        if (!in) throw std::runtime_error(platform::errno_text(errno, config_file_));
        const QStringList fields =
            profile_fields(from_system_code_page(std::string(std::istreambuf_iterator<char>(in), {})));
        // A line such as "a|b|c" has three fields and counts as no saved profile, not as an error.
        if (fields.size() != 4) return Loaded::found(std::nullopt);
        Saved saved{fields[0], fields[1], fields[2], {}};
        try {
            // If this throws, the password stays empty and the result carries both the other
            // fields and the reason, so a caller has to look at the error even when there is a
            // value. A missing key ends up here too.
            saved.password = decrypt_password(fields[3]);
        } catch (const std::exception& e) {
            // The other fields are still worth showing.
            return Loaded{std::move(saved), QString::fromStdString(e.what())};
        }
        return Loaded::found(std::move(saved));
    } catch (const std::exception& e) {
        return Loaded::failed(QString::fromStdString(e.what()));
    }
}

QString ProfileStore::decrypt_password(const QString& token) const {
    if (!cipher_) throw std::runtime_error("no usable key for saved credentials");
    std::string password = cipher_->decrypt(token.toStdString());
    QString text = QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size()));
    // fromUtf8 puts U+FFFD in place of invalid bytes, so encoding the text again gives different
    // bytes: FF would come back as EF BF BD.
    const bool valid = text.toUtf8().toStdString() == password;
    // Comes after the comparison, which needs the bytes, and before the throw, so the decrypted
    // buffer is cleared on both outcomes.
    crypto::wipe(password.data(), password.capacity());
    if (!valid) throw std::runtime_error("the password is not valid UTF-8");
    return text;
}

}  // namespace tavimor
