/*
 * Registers the compiled-in resource collection named perchly with Qt's resource system.
 */
#include "resources.h"

#include <QtGlobal>

void initPerchlyResources()
{
    Q_INIT_RESOURCE(perchly);
}
