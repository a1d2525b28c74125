#pragma once
// Builds language-file bytes record by record for the tests, independent of the translator's tool, so
// that a fault in the tool's writer cannot hide the same fault in the reader.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>

class LanguageFileBuilder {
public:
    LanguageFileBuilder &Key(const QByteArray &path, char kind = 1) {
        Bytes += kind;
        String(Bytes, path);
        return *this;
    }
    // A value record with an explicit type code and payload, the size field given or computed.
    LanguageFileBuilder &Raw(const QByteArray &name, int type, const QByteArray &payload, qint64 size = -1) {
        Bytes += char(0);
        String(Bytes, name);
        Bytes += char(type);
        Int32(Bytes, qint32(size < 0 ? payload.size() : size));
        Bytes += payload;
        return *this;
    }
    LanguageFileBuilder &Str(const QByteArray &name, const QByteArray &text) {
        QByteArray payload;
        String(payload, text);
        return Raw(name, 3, payload);
    }
    LanguageFileBuilder &Bool(const QByteArray &name, bool value) { return Raw(name, 1, QByteArray(1, value)); }
    LanguageFileBuilder &Int(const QByteArray &name, qint32 value) {
        QByteArray payload;
        Int32(payload, value);
        return Raw(name, 2, payload);
    }
    LanguageFileBuilder &Double(const QByteArray &name, double value) {
        char bytes[8];
        std::memcpy(bytes, &value, 8); // little-endian machine
        return Raw(name, 6, QByteArray(bytes, 8));
    }
    LanguageFileBuilder &Binary(const QByteArray &name, const QByteArray &block) {
        QByteArray payload;
        String(payload, block);
        return Raw(name, 5, payload);
    }
    LanguageFileBuilder &Multi(const QByteArray &name, const QList<QByteArray> &lines) {
        QByteArray payload;
        for (const QByteArray &line : lines)
            String(payload, line);
        return Raw(name, 4, payload);
    }
    LanguageFileBuilder &Append(const QByteArray &bytes) {
        Bytes += bytes;
        return *this;
    }

    // A language: "StaticLanguage" with LanguageName (when not empty) and the given messages.
    static LanguageFileBuilder Language(const QByteArray &languageName, const QList<QByteArray> &messages = {}) {
        LanguageFileBuilder file;
        file.Key("").Key("StaticLanguage");
        if (!languageName.isEmpty())
            file.Str("LanguageName", languageName);
        for (qsizetype i = 0; i + 1 < messages.size(); i += 2)
            file.Str(messages[i], messages[i + 1]);
        return file;
    }

    bool WriteTo(const QString &path) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
    }

    static void Int32(QByteArray &out, qint32 value) {
        for (int i = 0; i < 4; ++i)
            out += char((quint32(value) >> (8 * i)) & 0xFF);
    }
    static void String(QByteArray &out, const QByteArray &text) {
        Int32(out, qint32(text.size()));
        out += text;
    }

    QByteArray Bytes;
};
