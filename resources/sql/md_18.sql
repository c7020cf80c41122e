-- Версия 18: распроведенные накладные, количество нефасованной продукции

insert into conclusion_types (id, name) values(3, 'распроведен');;
update doc_positions set qty = qty * 10000 where id in ( select dp.id from doc_positions as dp inner join products as p on p.id = dp.id_product where p.capacity = 0 and dp.qty < 1000);;
