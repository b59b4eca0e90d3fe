#include "vantu_sdk/path.h"

#include "vantu_sdk/interfaces/ipathiterator.h"

namespace qx::vantu_sdk {

Path Path::adopt(interfaces::IPath *path)
{
    Path handle(path);
    if (path)
        path->decRef();
    return handle;
}

PathVector toVector(interfaces::IPathIterator *iterator)
{
    PathVector paths;
    if (!iterator)
        return paths;
    iterator->incRef();
    for (interfaces::IPath *path = iterator->first(); path; path = iterator->next())
        paths.push_back(Path(path));
    iterator->decRef();
    iterator->decRef();
    return paths;
}

} // namespace qx::vantu_sdk
