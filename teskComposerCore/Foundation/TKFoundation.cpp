// Foundation of the core library.
