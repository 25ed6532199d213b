/*
 * Creating definitions from a catalog is refused here: the call throws, naming the type.
 */
#include "server/common/orvSymbolDefs.h"

std::unique_ptr<TORVSymbolDefs> TORVSymbolDefs::CreateFromCatalog(std::string_view TypeName, int Side,
                                                                  int MergeFlag) {
  throw Exception("Interface n\xE3o encontrada:" + std::string(TypeName));
}
