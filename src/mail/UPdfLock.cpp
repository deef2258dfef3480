#include "UPdfLock.h"

#include <glib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "UMailError.h"
#include "UMailFiles.h"

namespace {

// 32 random bytes as 64 hexadecimal digits.
TSecretString RandomPassword() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EMailError(std::string("无法生成随机的所有者密码: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    TSecretString text = SecretText("");
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    ::explicit_bzero(bytes, sizeof bytes);
    return text;
}

}  // namespace

TSecretString PreparePdfPassword(std::string_view utf8) {
    if (!IsUtf8(utf8)) throw EMailError("密码不是 UTF-8 文本");
    TSecretString mapped = SecretText("");
    for (const char *p = utf8.data(), *end = utf8.data() + utf8.size(); p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == 0) break;  // the password ends at a NUL, as a C string would
        bool space = c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x3000;
        bool nothing = c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
                       (c >= 0x200B && c <= 0x200D) || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
        if (c == 0x200B) space = false;  // zero-width space: mapped to nothing, not to a space
        if (nothing) continue;
        if (space) c = ' ';
        char bytes[6];
        mapped.append(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
        ::explicit_bzero(bytes, sizeof bytes);
    }
    // glib's copy is wiped before it is freed.
    gchar* normal = g_utf8_normalize(mapped.data(), static_cast<gssize>(mapped.size()), G_NORMALIZE_NFKC);
    Scrub(mapped);
    if (!normal) throw EMailError("密码不是 UTF-8 文本");
    const size_t length = std::strlen(normal);
    TSecretString out = SecretText(std::string_view(normal, length));
    ::explicit_bzero(normal, length);
    g_free(normal);
    return out;
}

TSecretString ReadOwnerPassword(const std::string& path) {
    TSecretString text = ReadPrivateFile(path, "所有者密码文件", 4096);
    TSecretString password = SecretText(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    Scrub(text);
    if (password.empty()) throw EMailError("所有者密码文件 " + path + " 的第一行是空的");
    if (!IsUtf8(password)) throw EMailError("所有者密码文件 " + path + " 不是 UTF-8 文本");
    return password;
}

std::string EncryptPdf(std::string_view pdf, std::string_view userPassword, std::string_view ownerPassword,
                       const std::string& what) {
    TSecretString user = PreparePdfPassword(userPassword);
    if (user.empty()) throw EMailError(what + " 不能加密：没有打开文件的密码");
    TSecretString owner = ownerPassword.empty() ? RandomPassword() : PreparePdfPassword(ownerPassword);
    try {
        QPDF document;
        // qpdf's warnings would go to standard error; they are counted here instead.
        auto quiet = QPDFLogger::create();
        quiet->setInfo(quiet->discard());
        quiet->setWarn(quiet->discard());
        quiet->setError(quiet->discard());
        document.setLogger(quiet);
        document.setSuppressWarnings(true);
        document.processMemoryFile(what.c_str(), pdf.data(), pdf.size());
        if (document.isEncrypted()) throw EMailError(what + " 不能加密：它已经加密");

        QPDFWriter writer(document);
        writer.setOutputMemory();
        // A new /ID for each document: the encryption key is derived with it.
        writer.setDeterministicID(false);
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), /*accessibility*/ true,
                                         /*extract*/ true, /*assemble*/ false, /*annotate and forms*/ false,
                                         /*fill forms*/ false, /*modify other*/ false, qpdf_r3p_full,
                                         /*encrypt metadata*/ true);
        writer.write();
        if (document.anyWarnings()) throw EMailError(what + " 不能加密：qpdf 读它时须修复它（PDF 有损坏）");
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        Scrub(user);
        Scrub(owner);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const EMailError&) {
        Scrub(user);
        Scrub(owner);
        throw;
    } catch (const std::exception& e) {
        Scrub(user);
        Scrub(owner);
        throw EMailError(what + " 不能加密: " + e.what());
    }
}
