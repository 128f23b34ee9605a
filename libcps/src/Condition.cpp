#include "libcps/Condition.h"

namespace CpS {

Condition::Condition() { pthread_cond_init(&cond_, nullptr); }

Condition::~Condition() { pthread_cond_destroy(&cond_); }

void Condition::Signal() { pthread_cond_signal(&cond_); }

bool Condition::Wait(Mutex* mutex) { return pthread_cond_wait(&cond_, mutex->native()) == 0; }

}  // namespace CpS
