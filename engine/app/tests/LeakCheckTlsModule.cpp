// A library the leak check's test opens at run time: one thread-local
// variable of 16 bytes, which glibc allocates with malloc for each thread
// on its first use.
thread_local void *quorvel_leakcheck_slot[2];

extern "C" void **QuorvelLeakCheckTlsSlot()
{
    return quorvel_leakcheck_slot;
}
