// Built only by the Windows cross build: the program links every object file of the libraries
// that the cross build makes, so a Windows source that calls something the Windows runtime or
// system libraries lack fails here even though nothing can run it.
int main() {
  return 0;
}
