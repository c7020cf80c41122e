-- Версия 2: импортер продукции

-- Таблица: products
ALTER TABLE products RENAME TO sqlitestudio_temp_table;;
CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name STRING (255) NOT NULL DEFAULT (''), capacity NUMERIC (15, 5) DEFAULT (0) NOT NULL, alc_code TEXT NOT NULL DEFAULT (''), product_v_code TEXT NOT NULL DEFAULT (''), id_producer INTEGER REFERENCES persons (id) ON DELETE RESTRICT ON UPDATE RESTRICT NOT NULL, id_importer INTEGER REFERENCES persons (id) ON UPDATE RESTRICT DEFAULT NULL);;
INSERT INTO products (id, name, capacity, alc_code, product_v_code, id_producer) SELECT id, name, capacity, alc_code, product_v_code, id_producer FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

-- Таблица: doc_positions
ALTER TABLE doc_positions RENAME TO sqlitestudio_temp_table;;
CREATE TABLE doc_positions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE ON UPDATE CASCADE NOT NULL, identity INTEGER (0), id_product INTEGER REFERENCES products (id) ON DELETE RESTRICT NOT NULL, qty INTEGER NOT NULL DEFAULT (0), price INTEGER (0, 0) NOT NULL DEFAULT (0), prev_form_b_reg_id TEXT NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT NOT NULL DEFAULT (''));;
INSERT INTO doc_positions (id, id_doc, identity, id_product, qty, price, prev_form_b_reg_id, curr_form_b_reg_id) SELECT id, id_doc, identity, id_product, qty, price, prev_form_b_reg_id, curr_form_b_reg_id FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
