/* A 32-bit Python: Debian's libpython3.11:i386 behind its own main, for the
 * package's tests, which load the 32-bit library into it. */
int Py_BytesMain(int argc, char **argv);

int main(int argc, char **argv) {
    return Py_BytesMain(argc, argv);
}
