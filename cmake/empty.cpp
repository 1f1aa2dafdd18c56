// The shared library is made of the internals' static library; this unit is
// only here because a library target needs at least one source.
