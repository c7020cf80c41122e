-- Версия 26: марки накладных и остатков

-- Таблица: doc_fmarks
CREATE TABLE doc_fmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, id_doc_position INTEGER REFERENCES doc_positions (id) ON DELETE CASCADE NOT NULL, fmark TEXT (250) NOT NULL DEFAULT (''), boxinfo TEXT (250) NOT NULL DEFAULT (''));;

-- Таблица: store_fmarks
CREATE TABLE store_fmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, id_store_position REFERENCES store (id) ON DELETE CASCADE NOT NULL, fmark TEXT (250) NOT NULL DEFAULT (''));;

insert into act_types (id, name) values(11, 'Акт фиксации штрихкодов');;
insert into act_types (id, name) values(12, 'Акт отмены фиксации штрихкодов');;
