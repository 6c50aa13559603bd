#!/bin/sh
# Fails when an engine library references C library allocation, stdio file
# functions or C++ exception machinery.
status=0
forbidden='^(malloc|calloc|realloc|free|fopen|fopen64|fclose|printf|fprintf|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_ZnwmRKSt9nothrow_t|_ZnamRKSt9nothrow_t|__cxa_throw|__cxa_allocate_exception|__cxa_begin_catch|__cxa_end_catch|__gxx_personality_v0|_Unwind_Resume|strdup|posix_memalign|aligned_alloc)$'
for lib in "$@"; do
  bad=$(nm -u "$lib" 2>/dev/null | awk '{print $NF}' | sed 's/@.*//' | grep -E "$forbidden" | sort -u)
  if [ -n "$bad" ]; then
    echo "$(basename "$lib") references forbidden symbols:"
    echo "$bad" | sed 's/^/  /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "engine libraries clean: $*"
exit $status
