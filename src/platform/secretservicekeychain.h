#pragma once

#include "system/keychain.h"

#include <QObject>

// The keychain over the desktop's Secret Service (gnome-keyring, KWallet) through QtKeychain.
// Every item lives under the service "com.vantrelso.Perchly" with the item name as its key, so
// `secret-tool search server com.vantrelso.Perchly` lists the program's items. Never falls back to
// a plain file: without a keychain service the calls answer `unavailable`. Main thread only.
class SecretServiceKeychain : public QObject, public Keychain
{
    Q_OBJECT
public:
    explicit SecretServiceKeychain(QObject *parent = nullptr);

    static QString serviceName();

    void read(const QString &item, ReadHandler done) override;
    void write(const QString &item, const QByteArray &secret, Handler done) override;
    void remove(const QString &item, Handler done) override;
};
