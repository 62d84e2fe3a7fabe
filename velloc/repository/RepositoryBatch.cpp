/*
 * Keeps one shared repository connection per batch object. Constructing a batch makes it the
 * current one, and destroying it closes the connection and restores the batch that was current
 * before, so batches nest like a stack. connection() reuses the kept connection or logs in anew
 * through the caller's callback.
 */
#include "RepositoryBatch.h"

#include "sybconnection.h"

namespace velloc {

RepositoryBatch* RepositoryBatch::current_ = nullptr;

RepositoryBatch::RepositoryBatch() : previous_(current_) { current_ = this; }

RepositoryBatch::~RepositoryBatch() {
    drop();
    current_ = previous_;
}

RepositoryBatch* RepositoryBatch::current() { return current_; }

bool RepositoryBatch::broken() const {
    if (!connection_) return false;
    DBPROCESS* process = connection_->getDbProcess();
    // Having no connection counts as not broken.
    return !connection_->isConnected() || process == nullptr || DBDEAD(process);
}

SybaseConnection* RepositoryBatch::connection(const std::string& server, const std::string& user,
                                              const std::string& password, const Login& login) {
    // Different credentials or a dead process force a fresh login.
    if (connection_ && (broken() || server != server_ || user != user_ || password != password_)) drop();
    if (connection_) return connection_.get();
    connection_.reset(new SybaseConnection());
    if (!login(*connection_)) {
        drop();
        return nullptr;
    }
    // Credentials are stored only after a successful login, so a failed attempt leaves nothing to
    // match later.
    server_ = server;
    user_ = user;
    password_ = password;
    return connection_.get();
}

void RepositoryBatch::drop() {
    if (!connection_) return;
    connection_->disconnect();
    connection_.reset();
    server_.clear();
    user_.clear();
    password_.clear();
}

}  // namespace velloc
