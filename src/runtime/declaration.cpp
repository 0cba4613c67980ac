/*
 * Derives two things from the declaration list: the decoder's class table and the declaration that
 * matches a node.
 */
#include "runtime/declaration.h"

namespace agent::runtime {

config::NodeClasses NodeClassesOf(std::span<const Declaration> declarations) {
  config::NodeClasses classes;
  for (const Declaration& declaration : declarations) {
    classes.emplace(declaration.pkl_class, declaration.decode);
  }
  return classes;
}

Result<const Declaration*> DeclarationOf(std::span<const Declaration> declarations,
                                         const config::NodeCfg& node) {
  // Takes the node's dynamic type. The match is exact, so a record derived from a declared one is
  // not found.
  const std::type_index type = typeid(node);
  for (const Declaration& declaration : declarations) {
    if (declaration.record == type) return &declaration;
  }
  return Err(Errorf("no component is declared for {}", node.TypeName()));
}

}  // namespace agent::runtime
