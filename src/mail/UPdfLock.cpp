#include "UPdfLock.h"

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
std::string RandomPassword() {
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
    std::string text;
    text.reserve(64);
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    ::explicit_bzero(bytes, sizeof bytes);
    return text;
}

}  // namespace

std::string ReadOwnerPassword(const std::string& path) {
    std::string text = ReadPrivateFile(path, "所有者密码文件", 4096);
    size_t end = text.find_first_of("\r\n");
    std::string password = text.substr(0, end);
    Scrub(text);
    if (password.empty()) throw EMailError("所有者密码文件 " + path + " 的第一行是空的");
    if (!IsUtf8(password)) {
        Scrub(password);
        throw EMailError("所有者密码文件 " + path + " 不是 UTF-8 文本");
    }
    return password;
}

std::string EncryptPdf(std::string_view pdf, const std::string& userPassword, const std::string& ownerPassword,
                       const std::string& what) {
    if (userPassword.empty()) throw EMailError(what + " 不能加密：没有打开文件的密码");
    std::string owner = ownerPassword.empty() ? RandomPassword() : ownerPassword;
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
        writer.setR6EncryptionParameters(userPassword.c_str(), owner.c_str(), /*accessibility*/ true,
                                         /*extract*/ true, /*assemble*/ false, /*annotate and forms*/ false,
                                         /*fill forms*/ false, /*modify other*/ false, qpdf_r3p_full,
                                         /*encrypt metadata*/ true);
        writer.write();
        if (document.anyWarnings()) throw EMailError(what + " 不能加密：qpdf 读它时须修复它（PDF 有损坏）");
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        Scrub(owner);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const EMailError&) {
        Scrub(owner);
        throw;
    } catch (const std::exception& e) {
        Scrub(owner);
        throw EMailError(what + " 不能加密: " + e.what());
    }
}
