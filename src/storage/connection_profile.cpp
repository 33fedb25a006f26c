#include "storage/connection_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/platform.h"
#include "storage/fernet.h"

namespace tavimor {

namespace fs = std::filesystem;

std::string load_or_create_key(const fs::path& key_file) {
    std::error_code ec;
    if (!fs::exists(key_file, ec)) {
        const std::string key = Fernet::generate_key();
        // The key guards the saved password: only its owner may read it.
        int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error(platform::errno_text(errno, key_file));
        bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        int err = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            ::unlink(key_file.c_str());
            throw std::runtime_error(platform::errno_text(err, key_file));
        }
        return key;
    }
    std::ifstream in(key_file, std::ios::binary);
    if (!in) throw std::runtime_error(platform::errno_text(errno, key_file));
    std::string key((std::istreambuf_iterator<char>(in)), {});
    Fernet check(key);  // throws InvalidKey
    return key;
}

std::string to_system_code_page(const QString& text) {
    QStringEncoder encoder(QStringConverter::System);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) throw std::runtime_error("a character cannot be written in the system's code page");
    return bytes.toStdString();
}

QString from_system_code_page(const std::string& bytes) {
    QStringDecoder decoder(QStringConverter::System);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) throw std::runtime_error("the file holds bytes that are not text in the system's code page");
    return text;
}

QString profile_line(const QString& server, const QString& basedn, const QString& admin, const QString& token) {
    return server + "|" + basedn + "|" + admin + "|" + token;
}

QStringList profile_fields(const QString& line) { return line.split('|'); }

}  // namespace tavimor
