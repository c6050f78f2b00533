/*
 * Keeps secrets in a map that tests can inspect or fill directly, with a flag to make each kind of
 * call fail. ScopedProtectedStore installs such a store on construction and installs null at the
 * end of the scope.
 */
#pragma once
// Secrets in memory, for tests: every call can be made to fail.

#include "platform/ProtectedStore.h"

#include <map>

namespace kestrin {

class FakeProtectedStore final : public ProtectedStore {
public:
    bool Store(const QString& reference, const QByteArray& secret) override
    {
        // A refused reference and a forced failure look alike to the caller, and neither touches
        // an existing secret.
        if (failStore || !IsValidReference(reference))
            return fail();
        secrets[reference] = secret;
        return true;
    }
    std::optional<QByteArray> Read(const QString& reference) const override
    {
        const auto it = secrets.find(reference);
        // A forced failure gives the same text as a missing secret.
        if (failRead || it == secrets.end()) {
            m_error = QStringLiteral("no secret stored");
            return std::nullopt;
        }
        return it->second;
    }
    bool Remove(const QString& reference) override
    {
        if (failRemove)
            return fail();
        // Removing a reference that is not stored still succeeds.
        secrets.erase(reference);
        return true;
    }
    QString ErrorString() const override { return m_error; }

    std::map<QString, QByteArray> secrets;
    bool failStore = false;
    bool failRead = false;
    bool failRemove = false;

private:
    bool fail()
    {
        m_error = QStringLiteral("store refused");
        return false;
    }
    // Mutable because the const Read() records its failure here. Successful calls leave the old
    // text in place.
    mutable QString m_error;
};

// Installs a store for a scope.
class ScopedProtectedStore {
public:
    // Only the address is handed over, so the store must outlive this object.
    explicit ScopedProtectedStore(ProtectedStore& store) { ProtectedStore::install(&store); }
    ~ScopedProtectedStore() { ProtectedStore::install(nullptr); }
    ScopedProtectedStore(const ScopedProtectedStore&) = delete;
    ScopedProtectedStore& operator=(const ScopedProtectedStore&) = delete;
};

} // namespace kestrin
