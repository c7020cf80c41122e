-- Версия 9: позиции и тикеты актов ссылаются на акты

-- Таблица: act_positions
ALTER TABLE act_positions RENAME TO sqlitestudio_temp_table;;
CREATE TABLE act_positions (id INTEGER PRIMARY KEY AUTOINCREMENT, id_act INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL, id_product INTEGER NOT NULL REFERENCES products (id), identity TEXT (10) NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT (200) NOT NULL DEFAULT (''), qty INTEGER NOT NULL);;
INSERT INTO act_positions (id, id_act, id_product, identity, curr_form_b_reg_id, qty) SELECT id, id_act, id_product, identity, curr_form_b_reg_id, qty FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

-- Таблица: act_tickets
ALTER TABLE act_tickets RENAME TO sqlitestudio_temp_table;;
CREATE TABLE act_tickets (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_act INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL, doc_guid TEXT NOT NULL DEFAULT (''), transport_guid TEXT NOT NULL DEFAULT (''), id_conclusion REFERENCES conclusion_types (id), conclusion_date DATETIME, comment STRING (255) NOT NULL DEFAULT (''), srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL, srv_obj_ver BIGINT NOT NULL DEFAULT (0), utm_url TEXT NOT NULL DEFAULT (''), utm_state INTEGER NOT NULL DEFAULT 0, utm_state_date DATETIME DEFAULT NULL);;
INSERT INTO act_tickets (id, id_act, doc_guid, transport_guid, id_conclusion, conclusion_date, comment, srv_state, srv_state_date, srv_id, srv_obj_ver, utm_url, utm_state_date) SELECT id, id_act, doc_guid, transport_guid, id_conclusion, conclusion_date, comment, srv_state, srv_state_date, srv_id, srv_obj_ver, utm_url, utm_state_date FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

update acts set utm_state = 2, utm_state_date = CURRENT_TIMESTAMP;;
